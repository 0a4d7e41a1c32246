#pragma once

namespace i2cdec {

inline constexpr char CaptureName[] = "tmp_hurv.bin";
inline constexpr char ControlName[] = "I2C_ctl.txt";
inline constexpr char DataName[] = "I2C_data.bin";

// One run in the working directory: load the capture, create the control and
// data files, decode, close, wait for a key.  Returns the exit status: 0 when
// both outputs are complete on disk, 1 after any failure message.
int run(bool romImageMode);

}  // namespace i2cdec
