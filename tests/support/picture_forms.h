// Real pictures in the forms people have, made once per test program with ImageMagick and
// ffmpeg: whole ones (baseline and progressive JPEG, a JPEG with a maker's trailer, a motion
// photo with its video after the JPEG, a CR LF after the end marker, a photo turned by its
// EXIF orientation, PNG plain and interlaced, a PNG named .jpg, WebP still and animated)
// beside the cut ones every check must refuse.
#pragma once

#include <string>
#include <vector>

namespace vantoro::testing {

struct PictureForm {
    std::string name;   // what the form is, for a test's trace
    std::string file;   // a file name of the form, as a user's file would be named
    std::string bytes;  // the file's content
    bool whole;         // a picture every viewer shows whole (false: cut)
    std::string type;   // the media type its content is ("image/jpeg", "image/png", "image/webp")
};

// Every form, whole ones first. Width x height of the stored pictures: 320 x 240 (the EXIF
// photo is stored so and shown turned a quarter clockwise, 240 x 320).
const std::vector<PictureForm>& picture_forms();
// The form named `name` (throws when there is none).
const PictureForm& picture_form(const std::string& name);

}  // namespace vantoro::testing
