#pragma once
// Everything the Media Info view needs from the image-file readers and the
// photo metadata formatting, in one include.
#include "app/info/exif_gps.h"
#include "app/info/exif_tag_names.h"
#include "app/info/exif_values.h"
#include "app/info/icc_profile.h"
#include "app/info/image_bmp.h"
#include "app/info/image_gif.h"
#include "app/info/image_jpeg.h"
#include "app/info/image_png.h"
#include "app/info/image_technical.h"
#include "app/info/image_webp.h"
#include "app/info/photo_metadata.h"
#include "app/info/raw_tiff.h"
