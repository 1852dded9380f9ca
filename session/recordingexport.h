#pragma once

#include "recordingreader.h"

class QIODevice;

namespace recording {

// The first line of the export.
extern const char CsvHeader[];

// Writes every whole receiver frame of the recording as one CSV row: the time of the read that
// completed it (milliseconds since the recording started), the six values (as many digits as
// bring back the same float), the two codes, the two signals and the serial number known at
// that point (from the receiver's reply in the stream, or the one the bridge reported; 0 before
// either). The stream is taken up afresh after every open, clear and loss. False when out
// cannot be written.
bool exportFramesCsv(const Contents &contents, QIODevice &out);

} // namespace recording
