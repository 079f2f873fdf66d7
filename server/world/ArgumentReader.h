#pragma once
// Argument values as clients send them: the reader of the wire form that
// WriteArgument writes. Each value is a code byte of arg_code_t and what the
// code announces; entity codes become references only to entities that
// exist.

#include <cstdint>

#include "raknet/BitStreamView.h"
#include "zavo/Arguments.h"

namespace qor {

// Reads values into cells[first] .. cells[count - 1] and returns how many
// cells the list filled: count, or fewer when the message ends early (the
// cells past the end stay as they were). Returns 0 when a binary value
// announces more bytes than the message holds: the whole list is void then.
// Unknown codes, codes without a value, entities that do not exist and
// binary values of length 0 leave null cells. `owns` is set when any cell
// took owned bytes (texts, JSON, binary), which the caller releases after
// use; the cells must be constructed (null) before the call.
int ReadArguments(RakNet::BitStreamView& in, zavo::arg_t* cells, int first, int count, bool& owns);

// The argument-count limit of the remote-event and procedure messages: the
// setting (default 200) kept within 100 .. 65535.
int ClampArgumentLimit(std::int64_t setting);

}  // namespace qor
