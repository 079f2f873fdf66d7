#pragma once
// Blips: sprites on the players' maps, with a GPS route players can be asked
// to show. Every setter marks the cached create record stale.

#include <cstdint>
#include <string>
#include <vector>

#include "raknet/GameMessage.h"
#include "zavo/IBlip.h"

namespace RakNet {
class BitStream;
}

namespace qor {

class Blip final : public zavo::IBlip {
 public:
  static constexpr entity_t kEntityKind = entity_t::Blip;

  Blip(std::uint32_t sprite, const _vector3<float>& position, const std::string& name, std::uint8_t color,
       std::uint8_t alpha, float scale, float drawDistance, std::uint8_t shortRange, std::int16_t rotation,
       std::uint32_t dimension);
  ~Blip() = default;

  // Blips announce their opacity with a message of their own.
  void SetAlpha(std::uint8_t alpha) override;

  // --- zavo::IBlip ---
  float GetDrawDistance() const override { return drawDistance_; }
  void SetDrawDistance(float distance) override;
  std::int16_t GetRotationAngle() const override { return rotation_; }
  void SetRotationAngle(std::int16_t angle) override;
  bool GetShortRange() const override { return shortRange_ != 0; }
  void SetShortRange(bool shortRange) override;
  void RouteFor(const std::vector<zavo::IPlayer*>& players, std::uint8_t color, float scale) override;
  void UnrouteFor(const std::vector<zavo::IPlayer*>& players) override;
  std::uint8_t GetColor() const override { return color_; }
  void SetColor(std::uint8_t color) override;
  float GetScale() const override { return scale_; }
  void SetScale(float scale) override;
  const std::string& GetName() const override { return name_; }
  void SetName(const std::string& name) override;

  // The route messages, for callers that chose the recipients themselves.
  void WriteRoute(RakNet::BitStream& out, std::uint8_t color, float scale) const;
  void WriteUnroute(RakNet::BitStream& out) const;

  // Join-snapshot record, cached: the create fields, then the variables block.
  void WriteSnapshot(RakNet::BitStream& out);

 private:
  void WriteCreateFields(RakNet::BitStream& out) const;
  // Marks the cache stale and sends the blip's id followed by `write`.
  template <class WritePayload>
  void SendChange(GameMessageId message, WritePayload&& write);

  float scale_ = 0.0f;
  std::uint8_t color_ = 0;
  float drawDistance_ = 0.0f;
  std::uint8_t shortRange_ = 0;
  std::int16_t rotation_ = 0;
  std::string name_;
};

}  // namespace qor
