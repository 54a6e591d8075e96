#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/errors.h"

namespace quorvel {

// An htpasswd file that cannot be used: unreadable, or a line that is not "user:bcrypt-hash".
struct PasswordFileError : Error {
  using Error::Error;
};

// The users of an htpasswd file as `htpasswd -B` writes it: one "user:hash" a line, each hash
// bcrypt ("$2y$", "$2b$" or "$2a$"); blank lines and lines that begin with "#" are skipped.
// Other kinds of hash (MD5, SHA-1, crypt, plain text) are refused: they are too quick to try
// passwords against.
class PasswordFile {
 public:
  // Throws PasswordFileError, naming the file and the line.
  static PasswordFile read(const std::filesystem::path& file);

  // The user whose name and password these are, checked with crypt_r and compared in
  // constant time; an unknown user costs the same hashing as a wrong password.
  std::optional<std::string> user(std::string_view name, std::string_view password) const;

  std::size_t size() const { return hashes_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> hashes_;
};

// The credentials of HTTP Basic authentication (RFC 7617) in an Authorization header's value:
// the user and the password, or nullopt for another scheme or a value that is not one.
struct Credentials {
  std::string user;
  std::string password;
};
std::optional<Credentials> basicCredentials(std::string_view authorization);

// The server's password gate: the file read at the start, read again on reload. Each
// request's credentials are hashed once; those found good are kept (as a digest of the
// header's value) until the file is read again, so that a browser's many requests do not
// hash its password each time. Safe from any thread.
class PasswordGate {
 public:
  // Throws PasswordFileError.
  explicit PasswordGate(std::filesystem::path file);

  // What the Authorization header's value decides without hashing: in, as a user whose
  // credentials were found good before; out, without Basic credentials; else check, by user.
  enum class Verdict { in, out, check };
  Verdict verdict(std::optional<std::string_view> authorization, std::string& user);

  // The user the Authorization header's value names with a good password, or nullopt.
  std::optional<std::string> user(std::optional<std::string_view> authorization);

  // Reads the file again; when it cannot be used the users read before stay, and the error
  // says why. Returns the line for the log.
  std::string reload();

  const std::filesystem::path& file() const { return file_; }

 private:
  const std::filesystem::path file_;
  std::mutex mutex_;
  std::shared_ptr<const PasswordFile> users_;
  // Digests of header values found good, and their users.
  std::unordered_map<std::string, std::string> good_;
};

// The realm a 401 names.
inline constexpr std::string_view kAuthenticate = "Basic realm=\"Quorvel\"";

}  // namespace quorvel
