#pragma once
// Everything the Media Info view needs from the image-file readers and the
// photo metadata formatting, in one include.
#include "app/info/images/exif_gps.h"
#include "app/info/images/exif_tag_names.h"
#include "app/info/images/exif_values.h"
#include "app/info/images/icc_profile.h"
#include "app/info/images/image_bmp.h"
#include "app/info/images/image_gif.h"
#include "app/info/images/image_jpeg.h"
#include "app/info/images/image_png.h"
#include "app/info/images/image_technical.h"
#include "app/info/images/image_webp.h"
#include "app/info/images/photo_metadata.h"
#include "app/info/images/raw_tiff.h"
