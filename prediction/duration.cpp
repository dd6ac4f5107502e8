// A duration in seconds as days, hours, minutes and seconds.
#include "prediction/duration.h"

#include <stdio.h>

#include "base/DEBUGMSG.h"

const char* Getdays(double seconds, char* text, size_t size) {
    bool negative = seconds < 0;
    if (negative) seconds = -seconds;
    // Durations beyond the range of the parts (or not a number) are shown
    // as the largest one rather than converted out of range.
    const double largest = 2147483647.0 * 86400.0;
    if (!(seconds <= largest)) seconds = largest;
    long days = (long)(seconds / 86400.0);
    long remainder = (long)(seconds - (double)days * 86400.0);
    long hrs = remainder / 3600;
    remainder -= hrs * 3600;
    long mins = remainder / 60;
    long secs = remainder - mins * 60;
    if (negative) {
        DEBUGMSG("- ");
        snprintf(text, size, "- %ld day(s) %ld hr(s) %ld min(s) and %ld sec(s)", days, hrs, mins, secs);
    } else {
        snprintf(text, size, "%ld day(s) %ld hr(s) %ld min(s) and %ld sec(s)", days, hrs, mins, secs);
    }
    return text;
}
