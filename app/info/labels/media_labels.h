#pragma once
// Everything that turns ffprobe's JSON output into the labelled fields of the
// Media Info tab, the player's track list, the file cards, contact sheets and
// the GIF conversion.
#include "app/info/labels/media_labels_audio.h"
#include "app/info/labels/media_labels_colour.h"
#include "app/info/labels/media_labels_container.h"
#include "app/info/labels/media_labels_frame_rate.h"
#include "app/info/labels/media_labels_geometry.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/info/labels/media_labels_measures.h"
#include "app/info/labels/media_labels_pixel_format.h"
#include "app/info/labels/media_labels_primitives.h"
#include "app/info/labels/media_labels_rows.h"
#include "app/info/labels/media_labels_side_data.h"
#include "app/info/labels/subtitle_tracks.h"
