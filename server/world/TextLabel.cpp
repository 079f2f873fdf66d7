/*
 * Keeps a text label's state on the server and tells players about it. Construction fills the
 * fields, broadcasts a create message and then registers the label; each setter stores its value
 * first and then broadcasts the label's id with that one value. The create message and the join
 * snapshot share one field writer, so both describe a label in the same layout.
 */
#include "server/world/TextLabel.h"

#include "server/world/BroadcastMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

// Every label setter: the label's id, then the value, to all players; labels
// keep no create-record cache to invalidate.
template <class WritePayload>
void SendLabelChange(GameMessageId message, std::uint16_t id, WritePayload&& write) {
  // The lambda borrows `id` and `write` by reference, so it has to run before BroadcastMessage
  // returns.
  BroadcastMessage(message, MEDIUM_PRIORITY, RELIABLE, [&](RakNet::BitStream& out) {
    out.Write(id);
    write(out);
  });
}

}  // namespace

TextLabel::TextLabel(const _vector3<float>& position, const std::string& text, std::uint32_t color,
                     std::uint8_t font, std::uint8_t los, float drawDistance, std::uint32_t dimension)
    : zavo::ITextLabel(kEntityKind),
      text_(text),
      drawDistance_(drawDistance),
      font_(font),
      los_(los),
      color_(zavo::rgba_t::FromPacked(color)) {
  // Position and dimension must be set before the broadcast below, which reads them through
  // WriteCreateFields.
  position_ = position;
  dimension_ = dimension;

  BroadcastMessage(GameMessageId::CreateTextLabel, HIGH_PRIORITY, RELIABLE_ORDERED,
                   [this](RakNet::BitStream& out) { WriteCreateFields(out); });

  EntityRegistry<TextLabel>::Get().Insert(this);
}

void TextLabel::WriteCreateFields(RakNet::BitStream& out) const {
  // The order of these writes is the wire layout; changing it alters the create message and the
  // snapshot together.
  FixedFields().Put(id_).Put(dimension_).AppendTo(out);
  WriteWireText(out, text_);
  FixedFields().Put(position_).Put(drawDistance_).Put(font_).Put(los_).Put(color_).AppendTo(out);
}

void TextLabel::WriteSnapshot(RakNet::BitStream& out) const {
  WriteCreateFields(out);
  WriteVariables(out);
}

void TextLabel::SetColor(std::uint32_t color) {
  color_ = zavo::rgba_t::FromPacked(color);
  SendLabelChange(GameMessageId::SetTextLabelColor, id_, [&](RakNet::BitStream& out) {
    FixedFields().Put(color_).AppendTo(out);
  });
}

void TextLabel::SetText(const std::string& text) {
  text_ = text;
  SendLabelChange(GameMessageId::SetTextLabelText, id_, [&](RakNet::BitStream& out) { WriteWireText(out, text_); });
}

void TextLabel::SetLos(bool los) {
  // Normalised to 0 or 1 here, whereas the constructor stores its byte unchanged. The message
  // carries the bool, which RakNet writes as a single bit.
  los_ = los ? 1 : 0;
  SendLabelChange(GameMessageId::SetTextLabelLos, id_, [&](RakNet::BitStream& out) { out.Write(los); });
}

void TextLabel::SetDrawDistance(float distance) {
  drawDistance_ = distance;
  SendLabelChange(GameMessageId::SetTextLabelDrawDistance, id_,
                  [&](RakNet::BitStream& out) { out.Write(drawDistance_); });
}

void TextLabel::SetFont(std::uint8_t font) {
  font_ = font;
  SendLabelChange(GameMessageId::SetTextLabelFont, id_, [&](RakNet::BitStream& out) { out.Write(font_); });
}

}  // namespace qor
