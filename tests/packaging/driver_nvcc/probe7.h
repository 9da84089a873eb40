/* Supplies one macro; repeated inclusion without a guard is legal because the redefinition is
   identical. */
#define ZZ_PROBE 7
