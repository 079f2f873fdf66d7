#pragma once
// What checkpoints and markers share: a direction, a colour and a visibility
// flag, their messages (the kind byte after the header tells the two kinds
// apart) and showing and hiding for chosen players.

#include <cstdint>
#include <vector>

#include "raknet/PacketPriority.h"
#include "server/world/Entity.h"
#include "zavo/Forward.h"
#include "zavo/Types.h"

namespace RakNet {
class BitStream;
}

namespace qor {

// What follows kind and id in a visibility message.
enum class VisibilityTail : std::uint8_t {
  None,      // nothing (a marker hidden from all or from listed players)
  ClearBit,  // one clear bit
  SetBit,    // one set bit
};

// 104 {kind, id, r, g, b, a} to all players.
void SendEntityColor(const Entity& entity, zavo::rgba_t color);
// 105 {kind, id, x, y, z} to all players.
void SendEntityDirection(const Entity& entity, const zavo::_vector3<float>& direction);
// 103 {kind, id, a set bit when visible, nothing when not} to all players.
void SendEntityVisibility(const Entity& entity, bool visible, PacketReliability reliability);
// 103 {kind, id, tail} to a list of players (see PlayerList.h).
void SendEntityVisibilityFor(const Entity& entity, const std::vector<zavo::IPlayer*>& players, VisibilityTail tail);

// Kind, id and the tail.
void WriteVisibility(RakNet::BitStream& out, const Entity& entity, VisibilityTail tail);

// The shared part of a kind's interface `Interface` (ICheckpoint, IMarker).
// The kinds differ in how a visibility change to all players is ordered and
// in what follows the id when they are hidden from chosen players.
template <class Interface, PacketReliability kVisibilityReliability, VisibilityTail kHiddenForPlayers>
class Marking : public Interface {
 public:
  zavo::rgba_t GetColor() const override { return color_; }
  void SetColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
    color_ = zavo::rgba_t{r, g, b, a};
    SendEntityColor(*this, color_);
  }
  const zavo::_vector3<float>& GetDirection() const override { return direction_; }
  void SetDirection(const zavo::_vector3<float>& direction) override {
    direction_ = direction;
    SendEntityDirection(*this, direction_);
  }
  bool IsVisible() const override { return visible_ != 0; }
  void SetVisible(bool visible) override {
    visible_ = visible ? 1 : 0;
    SendEntityVisibility(*this, visible, kVisibilityReliability);
  }
  // Nothing is kept of what chosen players were told.
  void ShowFor(const std::vector<zavo::IPlayer*>& players) override {
    SendEntityVisibilityFor(*this, players, VisibilityTail::SetBit);
  }
  void HideFor(const std::vector<zavo::IPlayer*>& players) override {
    SendEntityVisibilityFor(*this, players, kHiddenForPlayers);
  }

 protected:
  // colour packed r | g << 8 | b << 16 | a << 24.
  Marking(entity_t kind, const zavo::_vector3<float>& direction, std::uint32_t color, std::uint8_t visible)
      : Interface(kind), direction_(direction), color_(zavo::rgba_t::FromPacked(color)), visible_(visible) {}
  ~Marking() = default;

  zavo::_vector3<float> direction_;
  zavo::rgba_t color_;
  std::uint8_t visible_ = 0;
};

}  // namespace qor
