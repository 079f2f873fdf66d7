// The configuration files as the server reads them at start-up: conf.json and
// conf.json.override written from the input, read by the server's own
// configuration class with its start-up corrections, then read by name as
// plug-ins do. A member of the wrong JSON type ends start-up with the JSON
// library's error, which is an outcome here, not a failure.
//
// Input: [flag: an override file follows] [u16 length of conf.json] conf.json
// [override bytes].

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzInput.h"
#include "ScratchFolder.h"
#include "server/ConfigKeyRegistry.h"
#include "server/ServerConfig.h"

namespace {

void Write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Start-up errors pause for the owner to read them; not here. The
    // server's console lines are not wanted either.
    setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const bool withOverride = in.Bool();
    const auto main = in.Block();
    const auto extra = in.Rest();
    const std::filesystem::path path = fuzz::ScratchFolder("config") / "conf.json";
    const std::filesystem::path overridePath = fuzz::ScratchFolder("config") / "conf.json.override";
    Write(path, main);
    std::error_code ignored;
    if (withOverride)
        Write(overridePath, extra);
    else
        std::filesystem::remove(overridePath, ignored);

    qor::ConfigKeyRegistry registry;
    try {
        qor::ServerConfig config(path.string(), registry);
        for (const char* name : {"port", "name", "maxplayers", "stream-distance", "announce"}) {
            try { config.GetIntByName(name, 1); } catch (const std::exception&) {}
            try { config.GetStringByName(name, "x"); } catch (const std::exception&) {}
            try { config.GetBoolByName(name, false); } catch (const std::exception&) {}
            try { config.GetFloatByName(name, 1.0f); } catch (const std::exception&) {}
            try { config.GetUIntByName(name, 1u); } catch (const std::exception&) {}
        }
    } catch (const std::exception&) {
    }
    return 0;
}
