/*
 * Passes the script members of colshapes and text labels on to the entity, converting only the
 * shape code to its name and label colours to and from their packed form.
 */
#include "server/scripting/ColshapeMembers.h"

#include "server/world/Colshape.h"
#include "server/world/TextLabel.h"

namespace js::colshape {

bool IsPointWithin(qor::Colshape& colshape, const Vector& point) { return colshape.IsPointWithin(point); }
std::string_view ShapeType(qor::Colshape& colshape) {
  return qor::Colshape::ShapeTypeName(colshape.GetShapeType());
}

}  // namespace js::colshape

namespace js::label {

// GetColor gives a packed colour; FromPacked here and Packed in SetColor must stay inverses for a
// colour to read back as it was set.
zavo::rgba_t Color(qor::TextLabel& label) { return zavo::rgba_t::FromPacked(label.GetColor()); }
void SetColor(qor::TextLabel& label, zavo::rgba_t color) { label.SetColor(color.Packed()); }
float DrawDistance(qor::TextLabel& label) { return label.GetDrawDistance(); }
void SetDrawDistance(qor::TextLabel& label, float distance) { label.SetDrawDistance(distance); }
std::uint8_t Font(qor::TextLabel& label) { return label.GetFont(); }
void SetFont(qor::TextLabel& label, std::uint8_t font) { label.SetFont(font); }
bool Los(qor::TextLabel& label) { return label.GetLos(); }
void SetLos(qor::TextLabel& label, bool los) { label.SetLos(los); }
// No copy is made here, so the reference must not outlive the label.
const std::string& Text(qor::TextLabel& label) { return label.GetText(); }
void SetText(qor::TextLabel& label, const std::string& text) { label.SetText(text); }

}  // namespace js::label
