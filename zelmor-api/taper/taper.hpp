// The fader taper: a control's 0..1 position to a linear gain and back, as
// the live control engine and the window's faders agree on it. Breakpoints
// (position, dB): (0.04, −60), (0.35, −20), (0.75, 0), (1, +6), straight
// lines in dB between them; below 0.04 the gain is linear in the position.
#pragma once

namespace zelmor_api::taper {

// The linear gain at a position, its dB rounded to a tenth; a position not
// above 0 (NaN too) gives 0, one above 1 counts as 1.
float gain_at(float position);
// The position of a linear gain, without rounding; not above 0 gives 0,
// above +6 dB gives 1.
float gain_frac(float gain);

}  // namespace zelmor_api::taper
