#pragma once
// A server directory (the working directory while a test runs) with cipher
// tables and a client packages folder, scanned and served inside the test
// process: the test can then do what the rest of the server does meanwhile.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "RawHttp.h"
#include "SyntheticArchive.h"
#include "server/CaptureStdout.h"
#include "server/ServerConfig.h"
#include "server/resources/ResourceTransfer.h"

namespace zavo_test {

inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  for (std::size_t i = size & ~std::size_t{7}; i < size; ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PackagesTest : public ::testing::Test {
 protected:
  using ResourceTransfer = server::ResourceTransfer;

  // conf.json with the test's port and `members` (each ", \"key\": value").
  void Config(const std::string& members = "") {
    dir_.Dir().Write("conf.json", R"({"enable-nodejs": false, "port": )" + std::to_string(port_) + members + "}");
    config_ = std::make_unique<qor::ServerConfig>("conf.json");
  }
  void Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path("client_packages") / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Scans client_packages and returns what was printed.
  std::string Scan() {
    CaptureStdout out;
    Transfer()->Scan("client_packages");
    return out.Text();
  }
  std::string Rescan() {
    CaptureStdout out;
    EXPECT_TRUE(Transfer()->Rescan(false));
    return out.Text();
  }
  void StartService() {
    CaptureStdout out;
    Transfer()->Start();
  }
  static ResourceTransfer* Transfer() { return ResourceTransfer::GetInstance(); }
  static std::shared_ptr<const ResourceTransfer::ServedSet> Set() { return Transfer()->GetServedSet(); }
  static ResourceTransfer::Resource Find(const std::string& name) {
    for (const auto& file : Set()->resources)
      if (file->name == name) return file;
    return nullptr;
  }
  // The bytes a file is sent as, from memory or from disk.
  static std::string SentBytes(const ResourceTransfer::resourceInfo_t& file) {
    if (file.data) return std::string(file.data->begin(), file.data->end());
    std::string bytes(file.sentSize, '\0');
    if (!file.stream || !file.stream->ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())))
      return "<unreadable>";
    return bytes;
  }
  unsigned Http() const { return port_ + 1; }
  static std::string ListAnswer() {
    const auto set = Set();
    return set->listHead + std::string(set->listBody.begin(), set->listBody.end());
  }
  static std::string FileAnswer(std::size_t n) {
    const auto& file = *Set()->resources.at(n);
    return file.head + SentBytes(file);
  }

  ServerDir dir_;
  unsigned port_ = FreeGamePort();
  std::unique_ptr<qor::ServerConfig> config_;
};

}  // namespace zavo_test
