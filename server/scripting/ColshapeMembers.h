#pragma once
// The members of colshapes and text labels beyond the common ones.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/scripting/ScriptMembers.h"

namespace js::colshape {

// The shape's own numbers only: neither dimension nor entity position.
bool IsPointWithin(qor::Colshape& colshape, const Vector& point);
// "sphere" ... "rectangle"; empty for any other code.
std::string_view ShapeType(qor::Colshape& colshape);

}  // namespace js::colshape

namespace js::label {

zavo::rgba_t Color(qor::TextLabel& label);
void SetColor(qor::TextLabel& label, zavo::rgba_t color);
float DrawDistance(qor::TextLabel& label);
void SetDrawDistance(qor::TextLabel& label, float distance);
std::uint8_t Font(qor::TextLabel& label);
void SetFont(qor::TextLabel& label, std::uint8_t font);
bool Los(qor::TextLabel& label);
void SetLos(qor::TextLabel& label, bool los);
const std::string& Text(qor::TextLabel& label);
void SetText(qor::TextLabel& label, const std::string& text);

}  // namespace js::label
