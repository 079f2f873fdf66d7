#pragma once
// The one console report of a script exception that the server caught: the
// exception's text, and where it has a message, "<resource>:<line>: <text>"
// followed by the source line it was thrown in. No prefix or colour.

namespace v8 {
class TryCatch;
}

namespace js {

// Writes the report of the exception `caught` holds to standard output. Every
// part that cannot be turned into text is replaced by a placeholder, and no
// exception is left pending by the report itself.
void ReportException(v8::TryCatch& caught);

}  // namespace js
