#pragma once
// What a program of ours asks of the system as it starts: its arguments in
// UTF-8 and a terminal that shows UTF-8.
#include <string>
#include <vector>

namespace conferexml {

// The program's arguments in UTF-8, the program's name first. On Windows a
// plain main() receives them in the ANSI code page, which cannot hold every
// name a user's folder may have: they are read again from the wide command
// line. Elsewhere they are `argv` as given.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes standard output and standard error take the program's UTF-8 bytes as
// they are: on Windows the console is told the text is UTF-8 and reads
// escape sequences, and both streams stop turning "\n" into "\r\n". Nothing
// to do elsewhere.
void prepare_standard_streams();

// True when standard error is a terminal (a console window on Windows), where
// a progress bar may be drawn.
bool standard_error_is_terminal();

}  // namespace conferexml
