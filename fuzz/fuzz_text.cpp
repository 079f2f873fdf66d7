// The transport's text readers: address texts (with any port delimiter and
// with an explicit port), GUID texts, ban masks added, matched and removed on
// a peer, the wildcard match of RakString, and the string compressor's
// decoder reading a received bit stream.
//
// Input: [reader byte] then the text or bytes (an address text begins with
// its port delimiter). Texts that name a host other
// than localhost are skipped: the address reader would resolve them.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"
#include "raknet/RakNetTypes.h"
#include "raknet/RakPeer.h"
#include "raknet/RakString.h"
#include "raknet/StringCompressor.h"

namespace {

bool NamesAHost(const std::string& text)
{
    if (strncasecmp(text.c_str(), "localhost", 9) == 0)
        return false;
    for (char c : text) {
        if ((c >= 'g' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
    }
    return false;
}

RakNet::StringCompressor& Compressor()
{
    static bool referenced = (RakNet::StringCompressor::AddReference(), true);
    (void)referenced;
    return *RakNet::StringCompressor::Instance();
}

RakNet::RakPeer& Peer()
{
    static RakNet::RakPeer* peer = new RakNet::RakPeer();
    return *peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t reader = in.Byte();
    const auto rest = in.Rest();
    // Texts arrive terminated at their first zero byte, as C strings do.
    const std::string text(reinterpret_cast<const char*>(rest.data()),
                           strnlen(reinterpret_cast<const char*>(rest.data()), rest.size()));

    switch (reader % 5) {
    case 0: {
        // The first character is the port delimiter to read with.
        const char delimiter = text.empty() ? '|' : text[0];
        const std::string address_text = text.empty() ? text : text.substr(1);
        if (NamesAHost(address_text))
            break;
        RakNet::SystemAddress address;
        address.FromString(address_text.c_str(), delimiter);
        char out[64];
        address.ToString(true, out);
        RakNet::SystemAddress explicitPort;
        explicitPort.FromStringExplicitPort(address_text.c_str(), static_cast<std::uint16_t>(size));
        break;
    }
    case 1: {
        RakNet::RakNetGUID guid;
        guid.FromString(text.c_str());
        char out[64];
        guid.ToString(out);
        break;
    }
    case 2: {
        // Ban masks: the first line is banned, the second is checked against it.
        const std::size_t cut = text.find('\n');
        const std::string mask = text.substr(0, cut);
        const std::string probe = cut == std::string::npos ? mask : text.substr(cut + 1);
        RakNet::RakPeer& peer = Peer();
        peer.AddToBanList(mask.c_str(), reader >> 3);
        peer.IsBanned(probe.c_str());
        peer.IsBanned(mask.c_str());
        peer.RemoveFromBanList(mask.c_str());
        peer.ClearBanList();
        break;
    }
    case 3: {
        const std::size_t cut = text.find('\n');
        RakNet::RakString pattern;
        pattern = text.substr(0, cut).c_str();
        RakNet::RakString copy = pattern;
        copy += text.c_str();
        pattern.IPAddressMatch(cut == std::string::npos ? text.c_str() : text.c_str() + cut + 1);
        copy.StrICmp(pattern);
        break;
    }
    default: {
        std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
        const int max = 1 + (reader >> 3) * 64;
        {
            RakNet::BitStreamView view(bytes.data(), static_cast<unsigned>(bytes.size()));
            std::vector<char> out(static_cast<std::size_t>(max));
            Compressor().DecodeString(out.data(), max, &view);
        }
        {
            RakNet::BitStream stream(bytes.data(), static_cast<unsigned>(bytes.size()), false);
            RakNet::RakString out;
            Compressor().DecodeString(&out, max, &stream);
        }
        break;
    }
    }
    return 0;
}
