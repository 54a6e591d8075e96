#include "hosts/http/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "hosts/posix/small_file.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Far above any certificate chain or key; a larger file is not one.
constexpr std::size_t kMostFileBytes = 1 << 20;

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The reason of OpenSSL's first queued error, the queue left empty.
std::string openSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "no reason given";
}

// The whole file, read from one open descriptor: what is checked is what is read. A key
// that others may read is refused before a byte of it is.
std::string readPemFile(const fs::path& file, const std::string& what, bool secret) {
  const auto keptFromOthers = [&](const struct stat& status) {
    if (secret && (status.st_mode & (S_IROTH | S_IWOTH)) != 0) {
      throw TlsError("the " + what + " " + file.string() +
                     " is open to other users; chmod o-rwx it");
    }
  };
  try {
    return readSmallFile(file.string(), kMostFileBytes, keptFromOthers);
  } catch (const SmallFileError& error) {
    throw TlsError("the " + what + " " + file.string() + " " + error.what());
  }
}

Bio memoryBio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

// A passphrase cannot be asked for: the server starts unattended.
int noPassphrase(char*, int, int, void*) { return 0; }

void useCertificateChain(SSL_CTX* context, const fs::path& file) {
  const std::string text = readPemFile(file, "TLS certificate", false);
  Bio bio = memoryBio(text);
  Certificate leaf(PEM_read_bio_X509_AUX(bio.get(), nullptr, &noPassphrase, nullptr), &X509_free);
  if (!leaf || SSL_CTX_use_certificate(context, leaf.get()) != 1) {
    ERR_clear_error();
    throw TlsError("the TLS certificate " + file.string() + " holds no PEM certificate");
  }
  while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, &noPassphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(context, next) != 1) {
      X509_free(next);
      throw TlsError("the TLS certificate " + file.string() + " has a bad chain: " +
                     openSslReason());
    }
  }
  ERR_clear_error();  // the end of the file, where the chain ends
}

void usePrivateKey(SSL_CTX* context, const fs::path& file) {
  const std::string text = readPemFile(file, "TLS key", true);
  Bio bio = memoryBio(text);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr), &EVP_PKEY_free);
  // OpenSSL's reasons tell a decoder's story ("unsupported"), not the administrator's.
  if (!key) {
    ERR_clear_error();
    throw TlsError("the TLS key " + file.string() +
                   " holds no PEM private key without a passphrase");
  }
  // Taking a key compares it with the certificate already.
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    throw TlsError("the TLS key " + file.string() + " is not the key of the certificate");
  }
}

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

Context newContext() {
  Context context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!context) throw TlsError("TLS cannot be set up: " + openSslReason());
  return context;
}

}  // namespace

// The pair goes into a context of its own, by the checks of the start, so that one that fails
// them never reaches the served context.
std::shared_ptr<SSL_CTX> TlsContext::readPair(const fs::path& certificate, const fs::path& key) {
  std::shared_ptr<SSL_CTX> pair = newContext();
  useCertificateChain(pair.get(), certificate);
  usePrivateKey(pair.get(), key);
  return pair;
}

TlsContext::TlsContext(const fs::path& certificate, const fs::path& key)
    : certificate_(certificate),
      key_(key),
      context_(newContext()),
      pair_(readPair(certificate, key)) {
  SSL_CTX* context = context_.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_cert_cb(context, &TlsContext::usePair, this);
}

std::string TlsContext::reload() {
  try {
    std::shared_ptr<SSL_CTX> pair = readPair(certificate_, key_);
    std::lock_guard lock(mutex_);
    pair_ = std::move(pair);
  } catch (const TlsError& error) {
    return std::string(error.what()) + "; the certificate and key read before stay";
  }
  return "read the TLS certificate " + certificate_.string() + " and key " + key_.string() +
         " again";
}

// Each handshake takes the pair of the moment; the connection holds its own references to it,
// so a reload during the connection changes nothing for it.
int TlsContext::usePair(SSL* ssl, void* self) {
  std::shared_ptr<SSL_CTX> pair;
  {
    auto* tls = static_cast<TlsContext*>(self);
    std::lock_guard lock(tls->mutex_);
    pair = tls->pair_;
  }
  STACK_OF(X509)* chain = nullptr;
  SSL_CTX_get0_chain_certs(pair.get(), &chain);
  return SSL_use_cert_and_key(ssl, SSL_CTX_get0_certificate(pair.get()),
                              SSL_CTX_get0_privatekey(pair.get()), chain, 1);
}

}  // namespace quorvel
