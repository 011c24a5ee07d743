// A GIF encoder for SAVEIMG: Qt reads GIF files but has no writer for them.
#pragma once

#include <QByteArray>

class QImage;

namespace kolu {

// The image as a GIF89a file: one frame, a 256-entry colour table (Qt's reduction to 8-bit
// indexes), the first fully transparent entry kept transparent. Empty for a null image.
QByteArray EncodeGif(const QImage& image);

}  // namespace kolu
