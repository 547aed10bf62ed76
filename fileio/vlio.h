// The whole file library: file helpers, image reading, palette files and
// image writing.
#pragma once

#include "file_util.h"
#include "image_reader.h"
#include "image_writer.h"
#include "palette_file.h"
