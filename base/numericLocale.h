// A numeric locale with a decimal point for the calling thread only, so that
// numbers written to and read from trend files never use a decimal comma,
// whatever the host process's locale, and the host's other threads never see
// a change of locale.
#ifndef VATIX_BASE_NUMERICLOCALE_H
#define VATIX_BASE_NUMERICLOCALE_H

#include <locale.h>

// Gives the calling thread a locale whose numeric category is that of
// "en_US" ("en_US.UTF-8", then "C", where that is not installed); its other
// categories are those of "C". Returns the thread's previous locale, to be
// handed to leaveNumericLocale. Never fails: when no locale can be made the
// thread's locale stays as it was. Calls may nest.
locale_t enterNumericLocale();

// Gives the calling thread back the locale that enterNumericLocale returned.
void leaveNumericLocale(locale_t previous);

#endif
