// Chat, notifications, code evaluation, client events, natives and procedure
// calls. These land with the client-call feature.

#include "server/world/Player.h"

namespace qor {

// Lands with the client-call feature.
void Player::OutputChatBox(const std::string&) {}
// Lands with the client-call feature.
void Player::Notify(const std::string&) {}
// Lands with the client-call feature.
void Player::Eval(const std::string&) {}
// Lands with the client-call feature.
void Player::Call(const std::string&, const zavo::arg_t*, int, bool) {}
// Lands with the client-call feature.
void Player::CallHash(std::uint64_t, const zavo::arg_t*, int, bool) {}
// Lands with the client-call feature.
void Player::CallToStreamed(bool, const std::string&, const zavo::arg_t*, int, bool) {}
// Lands with the client-call feature.
void Player::CallToStreamedHash(bool, std::uint64_t, const zavo::arg_t*, int, bool) {}
// Lands with the client-call feature.
void Player::Invoke(std::uint64_t, const zavo::arg_t*, int) {}
// Lands with the client-call feature.
std::int32_t Player::CallProc(const std::string&, const zavo::arg_t*, int) { return 0; }
// Lands with the client-call feature.
std::int32_t Player::CallProcHash(std::uint64_t, const zavo::arg_t*, int) { return 0; }
// Lands with the client-call feature.
void Player::ReplyProc(std::uint64_t, std::int32_t, const zavo::arg_t*) {}
// Lands with the client-call feature.
void Player::RejectProc(std::uint64_t, std::int32_t) {}
// Lands with the client-call feature.
void Player::CancelAllPendingProcs() {}
// Lands with the client-call feature.
void Player::CancelPendingProc(std::uint64_t) {}

bool Player::HasAnyPendingProc() const { return !pendingProcedures_.empty(); }

bool Player::HasPendingProc(std::uint64_t procedureHash) const {
  for (const PendingProcedure& call : pendingProcedures_) {
    if (call.procedureHash == procedureHash) return true;
  }
  return false;
}

}  // namespace qor
