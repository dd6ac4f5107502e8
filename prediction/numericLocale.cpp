#include "prediction/numericLocale.h"

locale_t enterNumericLocale() {
    locale_t current = uselocale((locale_t)0);
    static const char* const names[] = {"en_US", "en_US.UTF-8", "C"};
    for (const char* name : names) {
        // newlocale consumes its base on success only, so each attempt
        // starts from a fresh copy of the thread's locale.
        locale_t base = duplocale(current);
        if (base == (locale_t)0) return current;
        locale_t made = newlocale(LC_NUMERIC_MASK, name, base);
        if (made == (locale_t)0) {
            freelocale(base);
            continue;
        }
        return uselocale(made);
    }
    return current;
}

void leaveNumericLocale(locale_t previous) {
    if (previous == (locale_t)0) return;
    locale_t made = uselocale(previous);
    if (made != previous && made != (locale_t)0 && made != LC_GLOBAL_LOCALE) freelocale(made);
}
