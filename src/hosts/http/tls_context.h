#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/errors.h"

namespace quorvel {

// A certificate or key that cannot be used; the message names the file and the reason.
struct TlsError : Error {
  using Error::Error;
};

// What every TLS connection of the server shares: TLS 1.2 and 1.3, the certificate chain and
// the private key. No ALPN is offered, so every client speaks HTTP/1.1.
class TlsContext {
 public:
  // Throws TlsError for a file that cannot be read, a key that other users may read or change,
  // a key with a passphrase, or a key that is not the certificate's.
  TlsContext(const std::filesystem::path& certificate, const std::filesystem::path& key);
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return context_.get(); }

  // Reads the two files again, for the connections made from now on, as a renewal of the
  // certificate needs; a pair that fails the checks of the start leaves the pair read before.
  // Returns the line that says which.
  std::string reload();

 private:
  static std::shared_ptr<SSL_CTX> readPair(const std::filesystem::path& certificate,
                                           const std::filesystem::path& key);
  static int usePair(SSL* ssl, void* self);

  const std::filesystem::path certificate_, key_;
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  std::mutex mutex_;
  std::shared_ptr<SSL_CTX> pair_;  // the certificate chain and key, and only they
};

}  // namespace quorvel
