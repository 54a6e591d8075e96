#include "hosts/http/passwords.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "hosts/posix/small_file.h"

namespace quorvel {
namespace {

// A password file of many thousand users fits; the file is read whole.
constexpr std::size_t kMostPasswordFileBytes = 4 << 20;
// The good credentials kept: more than the browsers of a team, few enough to forget at once.
constexpr std::size_t kMostKeptCredentials = 4096;

bool isBcryptCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

// "$2y$NN$" and 53 characters of salt and hash, as htpasswd -B writes it.
bool isBcrypt(std::string_view hash) {
  const bool kind =
      hash.starts_with("$2y$") || hash.starts_with("$2b$") || hash.starts_with("$2a$");
  const auto digit = [&](std::size_t at) { return hash[at] >= '0' && hash[at] <= '9'; };
  return kind && hash.size() == 60 && digit(4) && digit(5) && hash[6] == '$' &&
         std::all_of(hash.begin() + 7, hash.end(), isBcryptCharacter);
}

// The costs htpasswd -B writes (its -C). One more doubles the time of every check: cost 17
// takes seconds, and 31 days, on the one thread that checks passwords for every client.
constexpr int kLeastCost = 4;
constexpr int kMostCost = 17;

int costOf(std::string_view bcrypt) { return (bcrypt[4] - '0') * 10 + (bcrypt[5] - '0'); }

[[noreturn]] void refuseFile(const std::filesystem::path& file, std::size_t line,
                         const std::string& message) {
  throw PasswordFileError(oneLine(file.string() + (line ? ":" + std::to_string(line) : "") +
                                  ": " + message));
}

std::string sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as bytes.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

}  // namespace

PasswordFile PasswordFile::read(const std::filesystem::path& file) {
  std::string text;
  try {
    text = readSmallFile(file.string(), kMostPasswordFileBytes);
  } catch (const SmallFileError& error) {
    refuseFile(file, 0, std::string("the password file ") + error.what());
  }
  PasswordFile users;
  std::size_t number = 0;
  for (std::string line : split(text, '\n')) {
    ++number;
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) refuseFile(file, number, "not a line of user:hash");
    const std::string name = line.substr(0, colon), hash = line.substr(colon + 1);
    if (!isBcrypt(hash)) {
      refuseFile(file, number, "the password of \"" + name +
                               "\" is not a bcrypt hash; write it with htpasswd -B");
    }
    if (const int cost = costOf(hash); cost < kLeastCost || cost > kMostCost) {
      refuseFile(file, number, "the password of \"" + name + "\" has the bcrypt cost " +
                               std::to_string(cost) + "; htpasswd -B writes " +
                               std::to_string(kLeastCost) + " to " + std::to_string(kMostCost));
    }
    users.hashes_.try_emplace(name, hash);  // the first line of a user counts, as for Apache
  }
  if (users.hashes_.empty()) refuseFile(file, 0, "no user in the password file");
  return users;
}

std::optional<std::string> PasswordFile::user(std::string_view name,
                                              std::string_view password) const {
  const auto found = hashes_.find(name);
  // An unknown user is hashed against a user's setting, which has the cost of the others.
  const std::string& setting = found != hashes_.end() ? found->second : hashes_.begin()->second;
  const std::string secret(password);
  auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_r(secret.c_str(), setting.c_str(), data.get());
  const bool same = hashed && std::strlen(hashed) == setting.size() &&
                    CRYPTO_memcmp(hashed, setting.data(), setting.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof *data);
  // A NUL would end the password that crypt_r sees early.
  if (found == hashes_.end() || !same || secret.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return found->first;
}

std::optional<Credentials> basicCredentials(std::string_view authorization) {
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos || lowerAscii(authorization.substr(0, space)) != "basic") {
    return std::nullopt;
  }
  // Blanks around a field's value are not part of it (RFC 9110, section 5.5).
  const std::string_view encoded = trimmedBlanks(authorization.substr(space));
  const std::optional<std::string> decoded = decodeBase64(encoded);
  const std::size_t colon = decoded ? decoded->find(':') : std::string::npos;
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

PasswordGate::PasswordGate(std::filesystem::path file)
    : file_(std::move(file)), users_(std::make_shared<PasswordFile>(PasswordFile::read(file_))) {}

PasswordGate::Verdict PasswordGate::verdict(std::optional<std::string_view> authorization,
                                            std::string& user) {
  if (!authorization || !basicCredentials(*authorization)) return Verdict::out;
  std::lock_guard lock(mutex_);
  const auto kept = good_.find(sha256(*authorization));
  if (kept == good_.end()) return Verdict::check;
  user = kept->second;
  return Verdict::in;
}

std::optional<std::string> PasswordGate::user(std::optional<std::string_view> authorization) {
  if (!authorization) return std::nullopt;
  const std::string digest = sha256(*authorization);
  std::shared_ptr<const PasswordFile> users;
  {
    std::lock_guard lock(mutex_);
    if (const auto kept = good_.find(digest); kept != good_.end()) return kept->second;
    users = users_;
  }
  const std::optional<Credentials> credentials = basicCredentials(*authorization);
  if (!credentials) return std::nullopt;
  std::optional<std::string> user = users->user(credentials->user, credentials->password);
  if (!user) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Credentials checked against a file read since are not kept: they may no longer be good.
  if (users_ == users) {
    if (good_.size() >= kMostKeptCredentials) good_.clear();
    good_.emplace(digest, *user);
  }
  return user;
}

std::string PasswordGate::reload() {
  try {
    auto users = std::make_shared<const PasswordFile>(PasswordFile::read(file_));
    const std::size_t count = users->size();
    std::lock_guard lock(mutex_);
    users_ = std::move(users);
    good_.clear();
    return "read the password file " + file_.string() + " again: " + std::to_string(count) +
           (count == 1 ? " user" : " users");
  } catch (const std::exception& error) {
    return std::string(error.what()) + "; the users read before stay";
  }
}

}  // namespace quorvel
