#ifndef VATIX_PREDICTION_CLEANFILENAME_H
#define VATIX_PREDICTION_CLEANFILENAME_H

// Copies source into destination (room for strlen(source) + 1), replacing
// each of / : space * ? " > < | by '_'. Returns 1.
int cleanfilename(const char* source, char* destination);

#endif
