// The download digests' text form (ORVALO_MODEL_FILE_DIGESTS): "name=size:sha256" entries joined by
// commas; an entry that does not read is left out, the others stay.
#include <gtest/gtest.h>

#include <string>

#include "cloud_auth/endpoints.h"

namespace orvalo::cloud_auth {
namespace {

TEST(ModelFileDigests, ReadsEachWellFormedEntryAndLeavesTheRestOut) {
  const std::string a(64, 'a'), b(64, 'b');
  const auto digests = parse_model_file_digests("tokenizer.json=12:" + a + ",bad=x:" + a + ",=1:" + a +
                                                ",short=3:abc,af_heart.bin=+4:" + b + ",af_heart.bin=510:" + b +
                                                ",nocolon=5" + ",");
  ASSERT_EQ(digests.size(), 2u);
  EXPECT_EQ(digests.at("tokenizer.json"), (ModelFileDigest{12, a}));
  EXPECT_EQ(digests.at("af_heart.bin"), (ModelFileDigest{510, b}));
  EXPECT_TRUE(parse_model_file_digests("").empty());
}

}  // namespace
}  // namespace orvalo::cloud_auth
