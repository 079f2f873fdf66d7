// A map file as the server loads it at start-up: the bytes are the one file
// of a maps folder, read by the loader with the server's own creators, so
// whatever the file makes of the numbers reaches the real entities. The
// entities are destroyed again after each input.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "server/world/EntityRegistry.h"
#include "server/world/MapLoader.h"
#include "server/world/Object.h"
#include "server/world/Pickup.h"
#include "server/world/Vehicle.h"

namespace {

template <class T>
void DestroyAll()
{
    std::vector<T*> live;
    qor::EntityRegistry<T>::Get().ForEach([&](T* e) { live.push_back(e); });
    for (T* e : live)
        e->Destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = fuzz::ScratchFolder("maps") / "map.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    static const qor::MapCreators creators = qor::BuiltInMapCreators();
    std::ostringstream out;
    qor::LoadMaps(fuzz::ScratchFolder("maps"), creators, out);
    DestroyAll<qor::Vehicle>();
    DestroyAll<qor::Object>();
    DestroyAll<qor::Pickup>();
    return 0;
}
