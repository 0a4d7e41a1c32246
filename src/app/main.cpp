#include <cstdio>
#include <cstring>

#include "app/run.h"

// Chosen when the program is built; no option, file or variable changes it.
inline constexpr bool romImageMode = I2CDEC_ROM_IMAGE_MODE != 0;

// The tool takes no arguments and ignores any it is given, but for a lone
// --help or --version: those print and end, touching no file and waiting
// for no key, so that asking what the program is can't overwrite a
// control file.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", romImageMode ? "i2cdec-rom" : "i2cdec",
                I2CDEC_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: %s\n\n"
        "Decodes the I2C capture tmp_hurv.bin in the working directory into\n"
        "I2C_ctl.txt (one line per bus event, also shown here) and\n"
        "I2C_data.bin (%s), then waits for a key.\n"
        "It takes no options; man i2cdec tells more.\n",
        romImageMode ? "i2cdec-rom" : "i2cdec",
        romImageMode ? "the bytes of EEPROM random reads"
                     : "empty; i2cdec-rom fills it");
    return 0;
  }
  return i2cdec::run(romImageMode);
}
