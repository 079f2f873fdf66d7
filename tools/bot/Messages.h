#pragma once
// The game protocol as a client speaks it: encoders of every client message
// (each returns the whole packet, 0xD2 header first) and decoders of the
// server messages a test looks at. Written from the message formats alone;
// nothing here is shared with the server.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zavo_bot {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kGameMessage = 0xD2;
inline constexpr std::uint8_t kBatchPacket = 135;
inline constexpr std::uint32_t kProtocolVersion = 13;
inline constexpr std::uint32_t kBuildStamp = 0x20230611;

// Client message identifiers.
namespace client {
inline constexpr std::uint16_t kConnectionRequest = 3, kReady = 5, kChat = 16, kCommand = 17, kQuit = 20,
                               kSpawned = 21, kDeath = 22, kRemoteEvent = 35, kJoin = 56, kVehicleDestroyed = 57,
                               kCheckpointEvent = 108, kColshapeEvent = 111, kPairFlag = 112, kPeerRelay = 113,
                               kCallProcedure = 114, kProcedureResult = 116, kByteReport = 118, kEntityControl = 122;
}
// Server message identifiers the bot decodes.
namespace server {
inline constexpr std::uint16_t kPlayerLeft = 1, kPlayerJoined = 2, kJoinSnapshotHeader = 3, kPlayerListChanges = 4,
                               kPlayersSnapshot = 5, kDummyEntitiesSnapshot = 15, kChat = 16, kStreamUpdate = 19,
                               kClientEvent = 35, kConnectionAccepted = 55, kCallProcedure = 114,
                               kProcedureResult = 116, kResourcesUpdated = 127;
}

// XXH64, seed 0, of a name: how events and procedures are named on the wire.
std::uint64_t NameHash(std::string_view name);

// One argument value in its wire form: the code byte and what follows it.
struct Arg {
  enum Code : std::uint8_t {
    kInt32 = 15, kInt64 = 16, kBoolean = 17, kFloat = 18, kString = 19, kObject = 20,
    kBinary = 24, kVector = 25, kNull = 26,
  };  // 0 to 10: an entity of that kind

  std::uint8_t code = kNull;
  std::int64_t integer = 0;      // Int32, Int64, Boolean (the raw byte), entity id
  float number = 0;              // Float
  std::array<float, 3> xyz{};    // Vector
  std::string bytes;             // String, Object, Binary
  // Binary only: the length written on the wire when it must differ from the
  // bytes given (a damaged value).
  std::optional<std::uint16_t> declaredLength;

  static Arg Int32(std::int32_t v) { Arg a; a.code = kInt32; a.integer = v; return a; }
  static Arg Int64(std::int64_t v) { Arg a; a.code = kInt64; a.integer = v; return a; }
  static Arg Boolean(std::uint8_t raw) { Arg a; a.code = kBoolean; a.integer = raw; return a; }
  static Arg Float(float v) { Arg a; a.code = kFloat; a.number = v; return a; }
  static Arg String(std::string v) { Arg a; a.code = kString; a.bytes = std::move(v); return a; }
  static Arg Object(std::string json) { Arg a; a.code = kObject; a.bytes = std::move(json); return a; }
  static Arg Binary(std::string v) { Arg a; a.code = kBinary; a.bytes = std::move(v); return a; }
  static Arg Vector(float x, float y, float z) { Arg a; a.code = kVector; a.xyz = {x, y, z}; return a; }
  static Arg Null() { return Arg{}; }
  static Arg Entity(std::uint8_t kind, std::uint16_t id) { Arg a; a.code = kind; a.integer = id; return a; }
  // Any code byte alone, as a client might send it.
  static Arg Code(std::uint8_t code) { Arg a; a.code = code; return a; }

  bool operator==(const Arg&) const = default;
};

// ---- client messages ----

struct ConnectionRequest {
  std::uint32_t version = kProtocolVersion;
  std::uint8_t cefDebugging = 0;
  std::string serial = "bot-serial";
  std::string socialClubName = "bot";
  std::uint64_t socialClubId = 0;
  std::uint8_t platform = 0;
  std::uint32_t clientValue = 0;
};

struct Token {
  std::uint32_t id = 0;
  std::string bytes;  // the encrypted token
};

struct Join {
  std::string name;
  std::string serial = "bot-serial";
  std::string socialClubName = "bot";
  std::uint64_t socialClubId = 0;
  std::uint8_t platform = 0;
  std::uint16_t peerPort = 0;
  bool wantsPeer = false;
  std::optional<Token> token{};  // present only when the server asks for tokens
};

Bytes EncodeConnectionRequest(const ConnectionRequest& request);
Bytes EncodeJoin(const Join& join);
Bytes EncodeChat(std::u16string_view text);
Bytes EncodeCommand(std::u16string_view text);
// The argument count is args.size() unless declaredCount says otherwise.
Bytes EncodeRemoteEvent(std::uint64_t hash, std::span<const Arg> args,
                        std::optional<std::uint16_t> declaredCount = std::nullopt);
Bytes EncodeCallProcedure(std::uint64_t hash, std::int32_t callId, std::span<const Arg> args,
                          std::optional<std::uint16_t> declaredCount = std::nullopt);
// Status 2 carries a value; any other status none.
Bytes EncodeProcedureResult(std::int32_t callId, std::uint8_t status, const std::optional<Arg>& value = std::nullopt);
Bytes EncodeDeath(std::uint32_t reason, std::optional<std::uint16_t> killer);
Bytes EncodeVehicleDestroyed(std::uint16_t vehicle, std::uint32_t reason, std::optional<std::uint16_t> killer);
Bytes EncodeCheckpointEvent(std::uint16_t checkpoint, bool entered);
Bytes EncodeColshapeEvent(std::uint16_t colshape, bool entered);
Bytes EncodeSpawned();
Bytes EncodeReady();
Bytes EncodePairFlag(std::uint16_t other, bool flag);
Bytes EncodeByteReport(std::uint8_t value);
Bytes EncodeEntityControl(std::uint8_t kind, std::uint16_t id, bool take);
Bytes EncodeQuit();
Bytes EncodePeerRelay(std::span<const std::uint16_t> ids, std::span<const std::uint8_t> payload);
// The header alone, for messages of a hand-made payload.
Bytes EncodeHeader(std::uint16_t id);
// One argument value (code and payload, whole bytes).
void AppendArg(Bytes& out, const Arg& arg);

// ---- server messages ----

// Message 55, and 127 without the per-connection fields.
struct ServerInfo {
  std::uint16_t playerId = 0;  // 55 only
  std::uint64_t listHash = 0;
  std::optional<std::string> downloadHost;
  std::uint16_t downloadPort = 0;  // when there is no host
  bool settingA = false;
  std::optional<float> factor;
  std::uint16_t voiceSampleRate = 0;
  float streamDistance = 0;
  std::uint32_t clientValue = 0;  // 55 only
  std::uint32_t serverTime = 0;   // 55 only
  std::uint32_t buildStamp = 0;
  std::uint8_t reserved = 0;
};

struct PlayerJoined {
  std::uint16_t id = 0;
  std::string name;
};

struct PlayerLeft {
  std::uint16_t id = 0;
};

struct ChatLine {
  std::string text;
};

struct ClientEvent {
  std::uint64_t hash = 0;
  std::vector<Arg> args;
};

struct ProcedureCall {
  std::uint64_t hash = 0;
  std::int32_t callId = 0;
  std::vector<Arg> args;
};

struct ProcedureAnswer {
  std::int32_t callId = 0;
  std::uint8_t status = 0;
  std::optional<Arg> value;
};

// A vehicle's stream-in record: where it stands, its rotation in radians,
// its controller (0xFFFF: none) and flags; the state blocks the flags
// announce are skipped.
struct StreamedVehicle {
  std::uint16_t id = 0;
  std::array<float, 3> position{};
  std::array<float, 3> rotation{};
  std::uint16_t controller = 0xFFFF;
  std::uint16_t flags = 0;
};

// Message 19: who and what the client should stop and start drawing.
struct StreamUpdate {
  std::vector<std::uint16_t> playersOut;
  std::vector<std::uint16_t> playersIn;
  std::vector<std::uint16_t> vehiclesOut;
  std::vector<StreamedVehicle> vehiclesIn;
};

// Message 3: what a joining client needs to fetch and check the rest of the
// world from the download service.
struct JoinSnapshotHeader {
  struct Section {
    std::string name;
    bool loaded = false;
  };
  std::uint8_t cycle = 0;
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::string weather;
  std::vector<Section> sections;
  float maxPacketLoss = 0;
  std::uint16_t maxPing = 0;
  std::uint16_t minFps = 0;
  std::uint8_t mark = 0;
  std::uint8_t downloadServer = 0;              // 1 main, 2 secondary
  std::optional<std::uint16_t> secondaryPort;  // with 2
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint64_t, 11> digests{};
};

// Message 4: joins (with the name) and departures since the last one.
struct PlayerListChange {
  bool joined = false;
  std::uint16_t id = 0;
  std::string name;
  bool operator==(const PlayerListChange&) const = default;
};
struct PlayerListChanges {
  std::vector<PlayerListChange> entries;
  std::vector<std::uint16_t> masks;  // one per group of 16
};

using Body = std::variant<std::monostate, ServerInfo, PlayerJoined, PlayerLeft, ChatLine, ClientEvent, ProcedureCall,
                          ProcedureAnswer, StreamUpdate, JoinSnapshotHeader, PlayerListChanges>;

// One game message: its identifier, its whole bytes and, for the kinds above,
// the decoded body (monostate for any other kind, or when it is malformed).
struct Message {
  std::uint16_t id = 0;
  Bytes bytes;
  Body body;
  bool malformed = false;
};

// A game message (0xD2 header first); nullopt when it has no header.
std::optional<Message> DecodeMessage(std::span<const std::uint8_t> packet);
// Calls `visit` with each message of a batch packet (135 first), in order,
// without copying; false when it is no batch or an entry runs past the end
// (the entries before it were visited).
bool ForEachBatchEntry(std::span<const std::uint8_t> packet,
                       const std::function<void(std::span<const std::uint8_t>)>& visit);
// The messages of a batch packet, copied, in order; false as above (the
// entries before it are kept).
bool SplitBatch(std::span<const std::uint8_t> packet, std::vector<Bytes>& entries);
// u16 count and that many values; false when the list is cut short.
bool DecodeArgs(std::span<const std::uint8_t> bytes, std::size_t& offset, std::vector<Arg>& out);
// One value; false when it is cut short.
bool DecodeArg(std::span<const std::uint8_t> bytes, std::size_t& offset, Arg& out);

// A line for people: the identifier and the decoded fields, or the bytes.
std::string Describe(const Message& message);

}  // namespace zavo_bot
