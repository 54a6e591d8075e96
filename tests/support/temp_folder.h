#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::test {

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(std::string_view name) const { return root_ / name; }

  // Creates the parent folders as needed.
  void write(std::string_view name, std::string_view content) const;
  void folder(std::string_view name) const;
  void link(std::string_view target, std::string_view name) const;

 private:
  std::filesystem::path root_;
};

std::string readFile(const std::filesystem::path& file);

// Writes the file, creating the folders on its way.
void writeFile(const std::filesystem::path& file, std::string_view content);

}  // namespace quorvel::test
