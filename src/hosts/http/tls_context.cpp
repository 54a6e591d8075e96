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
  if (!key || SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
    ERR_clear_error();
    throw TlsError("the TLS key " + file.string() +
                   " holds no PEM private key without a passphrase");
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    throw TlsError("the TLS key " + file.string() + " is not the key of the certificate");
  }
}

}  // namespace

TlsContext::TlsContext(const fs::path& certificate, const fs::path& key)
    : context_(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free) {
  if (!context_) throw TlsError("TLS cannot be set up: " + openSslReason());
  SSL_CTX* context = context_.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE);
  useCertificateChain(context, certificate);
  usePrivateKey(context, key);
}

}  // namespace quorvel
