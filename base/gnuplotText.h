// Texts written into gnuplot scripts. gnuplot runs a command given in
// backquotes, expands "@" macros and ends a command at ";" or a line break,
// but inside single quotes only the quote itself is special. Doubling it
// there is not enough: gnuplot 5.4 reads '''a' as an empty text followed by
// 'a', and 'a''''b' as a', so a quote is written as the double-quoted "'"
// instead. A line break, or any other control character, cannot stand
// inside quotes at all: it is written as a double-quoted octal escape
// ("\012"). The parts are joined with gnuplot's "." operator, and nothing
// else ever stands inside double quotes, where gnuplot would run
// backquotes. The result is a string expression that gnuplot reads as
// exactly the text, wherever it takes a string: a file name to plot, an
// output file, a title.
#ifndef VATIX_BASE_GNUPLOTTEXT_H
#define VATIX_BASE_GNUPLOTTEXT_H

#include <stddef.h>

// Writes the expression of text into out (at most size - 1 characters and
// a NUL; nothing when size is 0). A text of printable characters without a
// quote is the text in single quotes, as 'a b'; "it's" is 'it'."'".'s'.
// Returns the length of the whole expression, which exceeds size - 1 when
// it was cut.
size_t gnuplotString(const char* text, char* out, size_t size);

// The same for a file name. gnuplot reads a name that begins with "<" as a
// command to run (plot), with "|" as a command to write to (set output) and
// with "$" as a data block: such a name is written with "./" before it,
// which names the same file.
size_t gnuplotFileName(const char* name, char* out, size_t size);

#endif
