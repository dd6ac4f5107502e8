#include "base/numericLocale.h"

// The locale with a decimal point, made once and shared by every thread that
// enters it: looking a locale up costs file-system searches, far more than a
// trend file's writing, and a locale object that is never changed or freed
// may be in use by several threads at once. Only its numeric category
// matters; the others are those of "C".
static locale_t numericLocale() {
    static const locale_t made = [] {
        static const char* const names[] = {"en_US", "en_US.UTF-8", "C"};
        for (const char* name : names) {
            locale_t l = newlocale(LC_NUMERIC_MASK, name, (locale_t)0);
            if (l != (locale_t)0) return l;
        }
        return (locale_t)0;
    }();
    return made;
}

locale_t enterNumericLocale() {
    locale_t l = numericLocale();
    if (l == (locale_t)0) return uselocale((locale_t)0);
    return uselocale(l);
}

void leaveNumericLocale(locale_t previous) {
    if (previous != (locale_t)0) uselocale(previous);
}
