// Binding the runtime library and calling its hosting exports, against a
// stand-in library that lacks coreclr_shutdown.

#include <gtest/gtest.h>

#include "server/ScriptingSharp/deps/HostFixture.h"
#include "server/ScriptingSharp/deps/coreclr.h"

namespace {

using namespace clrhost;

// The directory is passed with its closing slash because the file name is joined straight onto it.
// After the failed bind both calls return kMissingExport and do not jump through an unset pointer.
TEST(CoreClrBinding, MissingLibraryBindsNothing) {
  zavo_test::HostTree empty;
  zavo_test::CaptureStderr errors;
  EXPECT_FALSE(bind_coreclr(empty.Path() + "/"));
  // Finding the text at position 0 is a test of the beginning alone; the rest is the loader's own
  // wording, which differs between systems.
  EXPECT_EQ(errors.Text().rfind("Failed to load " + empty.Path() + "/libcoreclr.so, error: ", 0), 0u) << errors.Text();
  void* handle = nullptr;
  std::uint32_t domain = 0;
  EXPECT_EQ(call_coreclr_initialize("x", "y", nullptr, nullptr, 0, &handle, &domain), kMissingExport);
  EXPECT_EQ(call_coreclr_shutdown(nullptr, 0), kMissingExport);
}

// The fake library writes each call down as text in a string and gives that string's address as
// the host handle. The same pointer therefore shows the latest call after each export.
TEST(CoreClrBinding, ArgumentsReachTheExportsInTheirOrder) {
  zavo_test::CaptureStderr errors;
  ASSERT_TRUE(bind_coreclr(FAKE_CORECLR_DIR));
  EXPECT_EQ(errors.Text().rfind("Failed to resolve library symbol coreclr_shutdown, error: ", 0), 0u) << errors.Text();
  EXPECT_EQ(errors.Text().find("coreclr_initialize"), std::string::npos);

  const char* keys[] = {"K1", "K2"};
  const char* values[] = {"V1", "V2"};
  void* handle = nullptr;
  std::uint32_t domain = 0;
  EXPECT_EQ(call_coreclr_initialize("/app/Bootstrapper.dll", "Bootstrapper", keys, values, 2, &handle, &domain), 0);
  EXPECT_EQ(domain, 7u);
  auto* last_call = reinterpret_cast<const std::string*>(handle);
  EXPECT_EQ(*last_call, "initialize /app/Bootstrapper.dll Bootstrapper 2 K1=V1 K2=V2");

  std::uint32_t exit_code = 0;
  // The constant does not fit a signed 32-bit number, so it is cast to the negative value the call
  // returns. The exit code is filled in even though the status reports a failure.
  EXPECT_EQ(call_coreclr_execute_assembly(handle, domain, 0, nullptr, "dotnet/runtime/Bootstrapper.dll", &exit_code),
            static_cast<std::int32_t>(0x80070002));
  EXPECT_EQ(*last_call, "execute 7 0 dotnet/runtime/Bootstrapper.dll");
  EXPECT_EQ(exit_code, 3u);

  void* entry = nullptr;
  EXPECT_EQ(create_delegate(handle, domain, "Bootstrapper", "Bootstrapper.EventInternalClass", "Tick", &entry), 0);
  EXPECT_EQ(*last_call, "delegate Bootstrapper Bootstrapper.EventInternalClass Tick");
  EXPECT_NE(entry, nullptr);

  // The missing export is never called through.
  EXPECT_EQ(call_coreclr_shutdown(handle, domain), kMissingExport);
  unbind_coreclr();
}

}  // namespace
