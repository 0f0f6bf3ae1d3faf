// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a picture file: the checks every file gets, the choice of decoder by the file's
// content, and the raw picture that reveal reads.
#pragma once

#include <string>

#include "viewer/picture.h"
#include "viewer/row_sink.h"

namespace dotpx::viewer {

// Decodes the file at `path` into `sink`: refuses what is not a plain readable file, tells the
// format by the content and hands the rows to the sink. Returns false with `reason` set to words
// that follow "vpic: NAME: "; the sink may then hold part of the rows.
bool decode_rows(const std::string& path, RowSink& sink, std::string& reason);

// The picture as its file holds it, without the viewer's rule or fit: the top-left part up to
// `screen`, indexes and palette for a palette picture, colours for any other (a grey value v
// as the colour v, v, v), and the largest index of the whole picture. Returns false with
// `reason` set as decode_rows does.
bool decode_picture(const std::string& path, Size screen, Picture& picture, std::string& reason);

}  // namespace dotpx::viewer
