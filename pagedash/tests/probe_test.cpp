/*
 * Runs the bwprobe program on a page in a temporary directory and checks what comes back: the JSON
 * list of boxes on standard output, the size of the PNG and, for a page that does not exist, the
 * failure status and message.
 */
#include <png.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/process.h"
#include "pagedash/tests/page_support.h"
#include "testsupport/testsupport.h"

namespace pagedash {
namespace {

TEST(Probe, PageWritesPngAndBoxes) {
  auto probe = testsupport::bwprobe_path();
  if (!std::filesystem::exists(probe)) GTEST_SKIP() << "bwprobe is not part of this build";
  testsupport::TempDir dir;
  testsupport::write_file(dir / "p.html",
                          "<body style='margin:0'><div id='top' style='height:12.6px'></div>"
                          "<p id='para'>hello <b>there</b></p><img id='pic' src='x.png'></body>");
  base::process::Command command(
      {probe.string(), "page", (dir / "p.html").string(), "200", (dir / "out.png").string(), "--boxes"});
  command.env = {{"FONTCONFIG_FILE", (testsupport::source_dir() / "pagedash/tests/fonts.conf").string()}};
  auto out = base::process::run(command, std::chrono::seconds(60));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->status.success()) << out->err;
  auto boxes = base::json::parse(out->out, base::json::Duplicates::Reject);
  ASSERT_TRUE(boxes.ok()) << out->out;
  // The body and b elements have no id and get no entry.
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ((*boxes)[0], base::json::Json::parse(R"({"id":"top","x":0,"y":0,"w":200,"h":13})"));
  EXPECT_EQ((*boxes)[1]["id"], "para");
  // 12.6 plus the paragraph's default margin of 10 is 22.6, which is also reported as 23.
  EXPECT_EQ((*boxes)[1]["y"], 13 + 10);
  EXPECT_EQ((*boxes)[2]["w"], 40);

  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir / "out.png").string().c_str()));
  EXPECT_EQ(img.width, 200u);
  // The text's height depends on the font, so the expected height starts from the image's reported
  // y.
  EXPECT_EQ(img.height, static_cast<uint32_t>((*boxes)[2]["y"].get<int>() + 40));
  // Only the header was read, so the reader's state has to be released here.
  png_image_free(&img);

  // run() itself succeeds here; the probe's failure shows in status.
  base::process::Command bad({probe.string(), "page", (dir / "missing.html").string(), "200", (dir / "x.png").string()});
  auto failed = base::process::run(bad, std::chrono::seconds(60));
  ASSERT_TRUE(failed.ok());
  EXPECT_FALSE(failed->status.success());
  EXPECT_NE(failed->err.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace pagedash
