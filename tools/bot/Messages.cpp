#include "tools/bot/Messages.h"

#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "tools/bot/BitPacking.h"

namespace zavo_bot {

namespace {

BitWriter Header(std::uint16_t id) {
  BitWriter out;
  out.Byte(kGameMessage);
  out.Le(id);
  return out;
}

void WriteKiller(BitWriter& out, std::optional<std::uint16_t> killer) {
  out.Bit(killer.has_value());
  if (killer) out.Le(*killer);
}

template <typename T>
void AppendLe(Bytes& out, T value) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.insert(out.end(), raw, raw + sizeof(T));
}

template <typename T>
bool ReadLe(std::span<const std::uint8_t> bytes, std::size_t& offset, T& out) {
  if (bytes.size() < offset || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  offset += sizeof(T);
  return true;
}

bool ReadText(std::span<const std::uint8_t> bytes, std::size_t& offset, std::string& out) {
  std::uint16_t n = 0;
  std::size_t at = offset;
  if (!ReadLe(bytes, at, n) || bytes.size() - at < n) return false;
  out.assign(reinterpret_cast<const char*>(bytes.data() + at), n);
  offset = at + n;
  return true;
}

Bytes WithArgs(BitWriter out, std::span<const Arg> args, std::optional<std::uint16_t> declaredCount) {
  out.Le(declaredCount.value_or(static_cast<std::uint16_t>(args.size())));
  Bytes bytes = out.Take();
  for (const Arg& arg : args) AppendArg(bytes, arg);
  return bytes;
}

// Messages 55 and 127 share everything but three fields.
bool DecodeServerInfo(std::span<const std::uint8_t> payload, bool accepted, ServerInfo& info) {
  BitReader in(payload);
  if (accepted && !in.Le(info.playerId)) return false;
  bool hasHost = false;
  if (!in.Le(info.listHash) || !in.Bit(hasHost)) return false;
  if (hasHost) {
    std::string host;
    if (!in.Text(host)) return false;
    info.downloadHost = host;
  } else if (!in.Le(info.downloadPort)) {
    return false;
  }
  bool hasFactor = false;
  if (!in.Bit(info.settingA) || !in.Bit(hasFactor)) return false;
  if (hasFactor) {
    float factor = 0;
    if (!in.Le(factor)) return false;
    info.factor = factor;
  }
  if (!in.Le(info.voiceSampleRate) || !in.Le(info.streamDistance)) return false;
  if (accepted && (!in.Le(info.clientValue) || !in.Le(info.serverTime))) return false;
  return in.Le(info.buildStamp) && in.Le(info.reserved);
}

// n bytes skipped; false when fewer are left.
bool Skip(std::span<const std::uint8_t> bytes, std::size_t& offset, std::size_t n) {
  if (bytes.size() < offset || bytes.size() - offset < n) return false;
  offset += n;
  return true;
}

// The vehicle sync data block: u8 flags and the fields they select.
bool SkipVehicleSyncData(std::span<const std::uint8_t> bytes, std::size_t& at) {
  std::uint8_t flags = 0;
  if (!ReadLe(bytes, at, flags)) return false;
  static constexpr std::pair<std::uint8_t, std::size_t> kFields[] = {
      {0x01, 2}, {0x02, 4}, {0x04, 4}, {0x08, 1}, {0x10, 1}, {0x20, 6}};
  for (const auto& [flag, width] : kFields)
    if ((flags & flag) != 0 && !Skip(bytes, at, width)) return false;
  if ((flags & 0x40) != 0) {
    std::uint8_t values[8];
    for (std::uint8_t& v : values)
      if (!ReadLe(bytes, at, v)) return false;
    for (std::uint8_t v : values)
      if (v != 100 && !Skip(bytes, at, 1)) return false;
  }
  return true;
}

// The vehicle sync extras block: u16 flags and the fields they select.
bool SkipVehicleSyncExtras(std::span<const std::uint8_t> bytes, std::size_t& at) {
  std::uint16_t flags = 0;
  if (!ReadLe(bytes, at, flags)) return false;
  if ((flags & 0x01) != 0 && !Skip(bytes, at, 4)) return false;
  if ((flags & 0x02) != 0 && !Skip(bytes, at, 4)) return false;
  if ((flags & 0x04) != 0 && !Skip(bytes, at, 8)) return false;
  if ((flags & 0x08) != 0) {
    std::uint64_t mask = 0;
    if (!ReadLe(bytes, at, mask)) return false;
    const unsigned count = static_cast<unsigned>(mask >> 50 & 0xF);
    for (unsigned i = 0; i < count; ++i)
      if ((mask >> i & 1) != 0 && !Skip(bytes, at, 4)) return false;
  }
  if ((flags & 0x10) != 0 && !Skip(bytes, at, 6)) return false;
  if ((flags & 0x80) != 0 && !Skip(bytes, at, 8)) return false;
  return true;
}

// u8 count and that many u16 ids.
bool ReadIdList(std::span<const std::uint8_t> bytes, std::size_t& at, std::vector<std::uint16_t>& ids) {
  std::uint8_t count = 0;
  if (!ReadLe(bytes, at, count)) return false;
  ids.resize(count);
  for (std::uint16_t& id : ids)
    if (!ReadLe(bytes, at, id)) return false;
  return true;
}

bool DecodeStreamUpdate(std::span<const std::uint8_t> payload, StreamUpdate& update) {
  std::size_t at = 0;
  if (!ReadIdList(payload, at, update.playersOut) || !ReadIdList(payload, at, update.playersIn) ||
      !ReadIdList(payload, at, update.vehiclesOut))
    return false;
  std::uint8_t count = 0;
  if (!ReadLe(payload, at, count)) return false;
  for (unsigned i = 0; i < count; ++i) {
    StreamedVehicle v;
    if (!ReadLe(payload, at, v.id)) return false;
    for (float& f : v.position)
      if (!ReadLe(payload, at, f)) return false;
    for (float& f : v.rotation)
      if (!ReadLe(payload, at, f)) return false;
    if (!ReadLe(payload, at, v.controller) || !ReadLe(payload, at, v.flags)) return false;
    if ((v.flags & 0x04) != 0 && !SkipVehicleSyncData(payload, at)) return false;
    if ((v.flags & 0x08) != 0 && !SkipVehicleSyncExtras(payload, at)) return false;
    update.vehiclesIn.push_back(v);
  }
  return at == payload.size();
}

bool DecodeJoinSnapshotHeader(std::span<const std::uint8_t> payload, JoinSnapshotHeader& h) {
  BitReader in(payload);
  std::uint32_t sections = 0;
  if (!in.Byte(h.cycle) || !in.Byte(h.hour) || !in.Byte(h.minute) || !in.Byte(h.second) || !in.Text(h.weather) ||
      !in.Le(sections))
    return false;
  for (std::uint32_t i = 0; i < sections; ++i) {
    JoinSnapshotHeader::Section section;
    if (!in.Text(section.name) || !in.Bit(section.loaded)) return false;
    h.sections.push_back(std::move(section));
  }
  if (!in.Le(h.maxPacketLoss) || !in.Le(h.maxPing) || !in.Le(h.minFps) || !in.Byte(h.mark) ||
      !in.Byte(h.downloadServer))
    return false;
  if (h.downloadServer == 2) {
    std::uint16_t port = 0;
    if (!in.Le(port)) return false;
    h.secondaryPort = port;
  }
  in.AlignToByte();
  for (std::uint8_t& b : h.key)
    if (!in.Byte(b)) return false;
  for (std::uint64_t& d : h.digests)
    if (!in.Le(d)) return false;
  return in.AtEnd();
}

bool DecodePlayerListChanges(std::span<const std::uint8_t> payload, PlayerListChanges& changes) {
  BitReader in(payload);
  std::uint16_t count = 0;
  if (!in.Le(count)) return false;
  for (std::uint16_t first = 0; first < count; first += 16) {
    std::uint16_t mask = 0;
    if (!in.Le(mask)) return false;
    changes.masks.push_back(mask);
    for (std::uint16_t i = first; i < count && i < first + 16; ++i) {
      PlayerListChange entry;
      entry.joined = (mask >> (i - first) & 1) != 0;
      if (!in.Le(entry.id)) return false;
      if (entry.joined) {
        std::uint16_t zero = 0;
        if (!in.Text(entry.name) || !in.Le(zero) || zero != 0) return false;
      }
      changes.entries.push_back(std::move(entry));
    }
  }
  return in.BitsLeft() < 8;
}

bool DecodeBody(std::uint16_t id, std::span<const std::uint8_t> payload, Body& body) {
  std::size_t at = 0;
  switch (id) {
    case server::kJoinSnapshotHeader: {
      JoinSnapshotHeader header;
      if (!DecodeJoinSnapshotHeader(payload, header)) return false;
      body = std::move(header);
      return true;
    }
    case server::kPlayerListChanges: {
      PlayerListChanges changes;
      if (!DecodePlayerListChanges(payload, changes)) return false;
      body = std::move(changes);
      return true;
    }
    case server::kStreamUpdate: {
      StreamUpdate update;
      if (!DecodeStreamUpdate(payload, update)) return false;
      body = std::move(update);
      return true;
    }
    case server::kConnectionAccepted:
    case server::kResourcesUpdated: {
      ServerInfo info;
      if (!DecodeServerInfo(payload, id == server::kConnectionAccepted, info)) return false;
      body = info;
      return true;
    }
    case server::kPlayerJoined: {
      PlayerJoined joined;
      if (!ReadLe(payload, at, joined.id) || !ReadText(payload, at, joined.name)) return false;
      body = joined;
      return true;
    }
    case server::kPlayerLeft: {
      PlayerLeft left;
      if (!ReadLe(payload, at, left.id)) return false;
      body = left;
      return true;
    }
    case server::kChat: {
      ChatLine line;
      if (!ReadText(payload, at, line.text)) return false;
      body = line;
      return true;
    }
    case server::kClientEvent: {
      ClientEvent event;
      if (!ReadLe(payload, at, event.hash) || !DecodeArgs(payload, at, event.args)) return false;
      body = event;
      return true;
    }
    case server::kCallProcedure: {
      ProcedureCall call;
      if (!ReadLe(payload, at, call.hash) || !ReadLe(payload, at, call.callId) || !DecodeArgs(payload, at, call.args))
        return false;
      body = call;
      return true;
    }
    case server::kProcedureResult: {
      ProcedureAnswer answer;
      if (!ReadLe(payload, at, answer.callId) || !ReadLe(payload, at, answer.status)) return false;
      if (answer.status == 2) {
        Arg value;
        if (!DecodeArg(payload, at, value)) return false;
        answer.value = value;
      }
      body = answer;
      return true;
    }
    default:
      return true;
  }
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char digits[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

std::string DescribeArg(const Arg& arg) {
  std::ostringstream out;
  switch (arg.code) {
    case Arg::kInt32: out << "i32:" << arg.integer; break;
    case Arg::kInt64: out << "i64:" << arg.integer; break;
    case Arg::kBoolean: out << "bool:" << arg.integer; break;
    case Arg::kFloat: out << "f:" << arg.number; break;
    case Arg::kString: out << "s:" << arg.bytes; break;
    case Arg::kObject: out << "json:" << arg.bytes; break;
    case Arg::kBinary: out << "bin:" << Hex({reinterpret_cast<const std::uint8_t*>(arg.bytes.data()), arg.bytes.size()}); break;
    case Arg::kVector: out << "v:" << arg.xyz[0] << "," << arg.xyz[1] << "," << arg.xyz[2]; break;
    case Arg::kNull: out << "null"; break;
    default:
      if (arg.code <= 10) out << "entity:" << int{arg.code} << "/" << arg.integer;
      else out << "code:" << int{arg.code};
  }
  return out.str();
}

std::string DescribeArgs(const std::vector<Arg>& args) {
  std::string out;
  for (const Arg& arg : args) out += " " + DescribeArg(arg);
  return out;
}

}  // namespace

std::uint64_t NameHash(std::string_view name) { return XXH64(name.data(), name.size(), 0); }

Bytes EncodeHeader(std::uint16_t id) { return Header(id).Take(); }

void AppendArg(Bytes& out, const Arg& arg) {
  out.push_back(arg.code);
  switch (arg.code) {
    case Arg::kInt32: AppendLe(out, static_cast<std::int32_t>(arg.integer)); break;
    case Arg::kInt64: AppendLe(out, arg.integer); break;
    case Arg::kBoolean: out.push_back(static_cast<std::uint8_t>(arg.integer)); break;
    case Arg::kFloat: AppendLe(out, arg.number); break;
    case Arg::kString:
    case Arg::kObject:
    case Arg::kBinary:
      AppendLe(out, arg.declaredLength.value_or(static_cast<std::uint16_t>(arg.bytes.size())));
      out.insert(out.end(), arg.bytes.begin(), arg.bytes.end());
      break;
    case Arg::kVector:
      for (float f : arg.xyz) AppendLe(out, f);
      break;
    default:
      if (arg.code <= 10) AppendLe(out, static_cast<std::uint16_t>(arg.integer));
      break;
  }
}

Bytes EncodeConnectionRequest(const ConnectionRequest& request) {
  BitWriter out = Header(client::kConnectionRequest);
  out.Le(request.version);
  out.Byte(request.cefDebugging);
  out.Text(request.serial);
  out.Text(request.socialClubName);
  out.Le(request.socialClubId);
  out.Byte(request.platform);
  out.Le(request.clientValue);
  return out.Take();
}

Bytes EncodeJoin(const Join& join) {
  BitWriter out = Header(client::kJoin);
  out.Text(join.name);
  out.Text(join.serial);
  out.Text(join.socialClubName);
  out.Le(join.socialClubId);
  out.Byte(join.platform);
  out.Le(join.peerPort);
  out.Bit(join.wantsPeer);
  if (join.token) {
    out.Le(join.token->id);
    out.Text(join.token->bytes);
  }
  return out.Take();
}

Bytes EncodeChat(std::u16string_view text) {
  BitWriter out = Header(client::kChat);
  out.WideText(text);
  return out.Take();
}

Bytes EncodeCommand(std::u16string_view text) {
  BitWriter out = Header(client::kCommand);
  out.WideText(text);
  return out.Take();
}

Bytes EncodeRemoteEvent(std::uint64_t hash, std::span<const Arg> args, std::optional<std::uint16_t> declaredCount) {
  BitWriter out = Header(client::kRemoteEvent);
  out.Le(hash);
  return WithArgs(std::move(out), args, declaredCount);
}

Bytes EncodeCallProcedure(std::uint64_t hash, std::int32_t callId, std::span<const Arg> args,
                          std::optional<std::uint16_t> declaredCount) {
  BitWriter out = Header(client::kCallProcedure);
  out.Le(hash);
  out.Le(callId);
  return WithArgs(std::move(out), args, declaredCount);
}

Bytes EncodeProcedureResult(std::int32_t callId, std::uint8_t status, const std::optional<Arg>& value) {
  BitWriter out = Header(client::kProcedureResult);
  out.Le(callId);
  out.Byte(status);
  Bytes bytes = out.Take();
  if (status == 2 && value) AppendArg(bytes, *value);
  return bytes;
}

Bytes EncodeDeath(std::uint32_t reason, std::optional<std::uint16_t> killer) {
  BitWriter out = Header(client::kDeath);
  out.Le(reason);
  WriteKiller(out, killer);
  return out.Take();
}

Bytes EncodeVehicleDestroyed(std::uint16_t vehicle, std::uint32_t reason, std::optional<std::uint16_t> killer) {
  BitWriter out = Header(client::kVehicleDestroyed);
  out.Le(vehicle);
  out.Le(reason);
  WriteKiller(out, killer);
  return out.Take();
}

Bytes EncodeCheckpointEvent(std::uint16_t checkpoint, bool entered) {
  BitWriter out = Header(client::kCheckpointEvent);
  out.Le(checkpoint);
  out.Bit(entered);
  return out.Take();
}

Bytes EncodeColshapeEvent(std::uint16_t colshape, bool entered) {
  BitWriter out = Header(client::kColshapeEvent);
  out.Le(colshape);
  out.Bit(entered);
  return out.Take();
}

Bytes EncodeSpawned() { return EncodeHeader(client::kSpawned); }
Bytes EncodeReady() { return EncodeHeader(client::kReady); }
Bytes EncodeQuit() { return EncodeHeader(client::kQuit); }

Bytes EncodePairFlag(std::uint16_t other, bool flag) {
  BitWriter out = Header(client::kPairFlag);
  out.Le(other);
  out.Bit(flag);
  return out.Take();
}

Bytes EncodeByteReport(std::uint8_t value) {
  BitWriter out = Header(client::kByteReport);
  out.Byte(value);
  return out.Take();
}

Bytes EncodeEntityControl(std::uint8_t kind, std::uint16_t id, bool take) {
  BitWriter out = Header(client::kEntityControl);
  out.Byte(kind);
  out.Le(id);
  out.Bit(take);
  return out.Take();
}

Bytes EncodePeerRelay(std::span<const std::uint16_t> ids, std::span<const std::uint8_t> payload) {
  BitWriter out = Header(client::kPeerRelay);
  out.Le(static_cast<std::uint16_t>(ids.size()));
  for (std::uint16_t id : ids) out.Le(id);
  out.Bytes(payload);
  return out.Take();
}

bool DecodeArg(std::span<const std::uint8_t> bytes, std::size_t& offset, Arg& out) {
  std::size_t at = offset;
  Arg arg;
  if (!ReadLe(bytes, at, arg.code)) return false;
  bool ok = true;
  switch (arg.code) {
    case Arg::kInt32: {
      std::int32_t v = 0;
      ok = ReadLe(bytes, at, v);
      arg.integer = v;
      break;
    }
    case Arg::kInt64: ok = ReadLe(bytes, at, arg.integer); break;
    case Arg::kBoolean: {
      std::uint8_t v = 0;
      ok = ReadLe(bytes, at, v);
      arg.integer = v;
      break;
    }
    case Arg::kFloat: ok = ReadLe(bytes, at, arg.number); break;
    case Arg::kString:
    case Arg::kObject:
    case Arg::kBinary: ok = ReadText(bytes, at, arg.bytes); break;
    case Arg::kVector:
      for (float& f : arg.xyz) ok = ok && ReadLe(bytes, at, f);
      break;
    default:
      if (arg.code <= 10) {
        std::uint16_t id = 0;
        ok = ReadLe(bytes, at, id);
        arg.integer = id;
      }
      break;
  }
  if (!ok) return false;
  out = std::move(arg);
  offset = at;
  return true;
}

bool DecodeArgs(std::span<const std::uint8_t> bytes, std::size_t& offset, std::vector<Arg>& out) {
  std::size_t at = offset;
  std::uint16_t count = 0;
  if (!ReadLe(bytes, at, count)) return false;
  std::vector<Arg> args;
  for (std::uint16_t i = 0; i < count; ++i) {
    Arg arg;
    if (!DecodeArg(bytes, at, arg)) return false;
    args.push_back(std::move(arg));
  }
  out = std::move(args);
  offset = at;
  return true;
}

std::optional<Message> DecodeMessage(std::span<const std::uint8_t> packet) {
  if (packet.size() < 3 || packet[0] != kGameMessage) return std::nullopt;
  Message message;
  message.id = static_cast<std::uint16_t>(packet[1] | packet[2] << 8);
  message.bytes.assign(packet.begin(), packet.end());
  message.malformed = !DecodeBody(message.id, packet.subspan(3), message.body);
  if (message.malformed) message.body = std::monostate{};
  return message;
}

bool ForEachBatchEntry(std::span<const std::uint8_t> packet,
                       const std::function<void(std::span<const std::uint8_t>)>& visit) {
  if (packet.empty() || packet[0] != kBatchPacket) return false;
  std::size_t at = 1;
  while (at < packet.size()) {
    std::uint16_t bits = 0;
    if (!ReadLe(packet, at, bits)) return false;
    const std::size_t n = (bits + 7u) / 8u;
    if (packet.size() - at < n) return false;
    visit(packet.subspan(at, n));
    at += n;
  }
  return true;
}

bool SplitBatch(std::span<const std::uint8_t> packet, std::vector<Bytes>& entries) {
  return ForEachBatchEntry(packet, [&](std::span<const std::uint8_t> entry) {
    entries.emplace_back(entry.begin(), entry.end());
  });
}

std::string Describe(const Message& message) {
  std::ostringstream out;
  out << message.id;
  if (const auto* info = std::get_if<ServerInfo>(&message.body)) {
    if (message.id == server::kConnectionAccepted) out << " accepted id=" << info->playerId;
    else out << " resources-updated";
    out << " list=" << std::hex << info->listHash << std::dec;
    if (info->downloadHost) out << " host=" << *info->downloadHost;
    else out << " download-port=" << info->downloadPort;
    out << " a=" << info->settingA;
    if (info->factor) out << " factor=" << *info->factor;
    out << " voice=" << info->voiceSampleRate << " stream-distance=" << info->streamDistance;
    if (message.id == server::kConnectionAccepted)
      out << " value=" << info->clientValue << " time=" << info->serverTime;
    out << " stamp=" << std::hex << info->buildStamp << std::dec;
  } else if (const auto* joined = std::get_if<PlayerJoined>(&message.body)) {
    out << " player-joined id=" << joined->id << " name=" << joined->name;
  } else if (const auto* left = std::get_if<PlayerLeft>(&message.body)) {
    out << " player-left id=" << left->id;
  } else if (const auto* line = std::get_if<ChatLine>(&message.body)) {
    out << " chat " << line->text;
  } else if (const auto* event = std::get_if<ClientEvent>(&message.body)) {
    out << " event hash=" << std::hex << event->hash << std::dec << DescribeArgs(event->args);
  } else if (const auto* call = std::get_if<ProcedureCall>(&message.body)) {
    out << " call hash=" << std::hex << call->hash << std::dec << " id=" << call->callId << DescribeArgs(call->args);
  } else if (const auto* header = std::get_if<JoinSnapshotHeader>(&message.body)) {
    out << " join-snapshot cycle=" << int{header->cycle} << " time=" << int{header->hour} << ":"
        << int{header->minute} << ":" << int{header->second} << " weather=" << header->weather
        << " max-ping=" << header->maxPing << " download-server=" << int{header->downloadServer};
  } else if (const auto* changes = std::get_if<PlayerListChanges>(&message.body)) {
    out << " player-list";
    for (const PlayerListChange& e : changes->entries)
      out << (e.joined ? " +" : " -") << e.id << (e.joined ? "(" + e.name + ")" : "");
  } else if (const auto* update = std::get_if<StreamUpdate>(&message.body)) {
    const auto ids = [&](const char* name, const std::vector<std::uint16_t>& list) {
      out << " " << name << "=[";
      for (std::size_t i = 0; i < list.size(); ++i) out << (i ? "," : "") << list[i];
      out << "]";
    };
    out << " stream";
    ids("players-out", update->playersOut);
    ids("players-in", update->playersIn);
    ids("vehicles-out", update->vehiclesOut);
    std::vector<std::uint16_t> vehicles;
    for (const StreamedVehicle& v : update->vehiclesIn) vehicles.push_back(v.id);
    ids("vehicles-in", vehicles);
  } else if (const auto* answer = std::get_if<ProcedureAnswer>(&message.body)) {
    out << " answer id=" << answer->callId << " status=" << int{answer->status};
    if (answer->value) out << " " << DescribeArg(*answer->value);
  } else {
    out << (message.malformed ? " malformed " : " raw ") << Hex(message.bytes);
  }
  return out.str();
}

}  // namespace zavo_bot
