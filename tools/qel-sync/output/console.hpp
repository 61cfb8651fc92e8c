#pragma once

// The standard streams as the tool uses them.

namespace qel::cli {

// Makes the streams carry the tool's UTF-8 bytes unchanged (on Windows: a
// UTF-8 console code page and no line-feed translation, so that `status
// --json` is byte for byte the settings file's form).
void prepare_standard_streams();

// True when standard output is a terminal that shows colour. NO_COLOR (set
// and not empty) turns colour off everywhere.
bool stdout_wants_colour();

// True when standard error is a terminal (a console on Windows).
bool stderr_is_terminal();

}  // namespace qel::cli
