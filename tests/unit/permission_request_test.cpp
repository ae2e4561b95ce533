#include "handlers/permission_request.h"

#include <gtest/gtest.h>

namespace voxbell::handlers {
namespace {

using hook::ToolInputData;

TEST(PermissionTarget, FirstPresentField) {
  hook::HookInput in;
  EXPECT_EQ(permissionTarget(in), "");
  in.toolInput = ToolInputData{};
  in.toolInput->query = "q";
  in.toolInput->url = "u";
  EXPECT_EQ(permissionTarget(in), "u");
  in.toolInput->command = "";
  EXPECT_EQ(permissionTarget(in), "");  // present but empty ends the search
  in.toolInput->filePath = "/f";
  EXPECT_EQ(permissionTarget(in), "/f");
}

}  // namespace
}  // namespace voxbell::handlers
