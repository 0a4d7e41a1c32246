#include "app/run.h"

// Chosen when the program is built; no option, file or variable changes it.
inline constexpr bool romImageMode = I2CDEC_ROM_IMAGE_MODE != 0;

int main() { return i2cdec::run(romImageMode); }
