/*
 * Makes the clip with one shell pipeline, ffmpeg into x264, then mkvmerge, then an ffmpeg copy,
 * and names it by size and pixel shape.
 */
#include "host/video/still_clip.h"

#include "support/rig.h"

namespace tarvo::test {

std::filesystem::path StillClip(const Clip& clip) {
  std::string sar = clip.sar;
  // "4:3" becomes "4_3", since Windows file names take no colon; the shape must contain one.
  sar[sar.find(':')] = '_';
  // 150 frames at 25 a second; mkvmerge's status 1 means warnings only, so it passes.
  return Fixture(Cat("still_", clip.width, "x", clip.height, "_sar", sar, ".mkv"),
                 Cat("ffmpeg -v error -f lavfi -i \"testsrc2=s=", clip.width, "x", clip.height,
                     ":r=25,trim=end_frame=1,loop=loop=-1:size=1\" -frames:v 150 "
                     "-pix_fmt yuv420p -f yuv4mpegpipe - | "
                     "x264 --quiet --demuxer y4m --sar ",
                     clip.sar,
                     " --keyint 25 -o $OUT.264 - "
                     "&& (mkvmerge -q -o $OUT.mkv $OUT.264 || [ $? -eq 1 ]) "
                     "&& ffmpeg -v error -i $OUT.mkv -c copy -cues_to_front 1 $OUT "
                     "&& rm $OUT.264 $OUT.mkv"));
}

}  // namespace tarvo::test
