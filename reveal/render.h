// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures of recovered heights: the grey depth image, and a red/cyan anaglyph for eyes that
// cannot free-view a stereogram.
//
// In the anaglyph the surface is drawn as a grey image, brighter where it is nearer, lit from
// the upper left so that steps show, with a fine noise fixed to the surface so that flat areas
// fuse too. Each eye sees it from its own side: the left eye's view (red) moves near points to
// the right, the right eye's view (green and blue) to the left, by up to kMaxDisparity of the
// width in all, so the surface stands out of the screen. Points that a nearer one covers are
// hidden, and what was behind an edge is filled from the far side.
#pragma once

#include "platform/adapter.h"
#include "reveal/depth.h"

namespace dotpx::reveal {

// The largest disparity, a share of the picture's width.
inline constexpr double kMaxDisparity = 1.0 / 40;

// `heights` as recover_depth gives them (0 to max_height); the single wrong pixels recovery
// leaves behind are smoothed away first.
Grid<Rgb> render_anaglyph(const Grid<uint8_t>& heights, int max_height);

// The grey depth image: white near, grey = height x 255 / max_height rounded, 0 where nothing
// was rebuilt.
Grid<uint8_t> depth_image(const Grid<uint8_t>& heights, int max_height);

}  // namespace dotpx::reveal
