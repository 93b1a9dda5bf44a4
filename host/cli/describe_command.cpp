// corvane describe: the attribute editor as the host shows it for the shader.
#include <cstdio>

#include "commands.h"
#include "describe.h"

namespace corvane::cli {

int RunDescribe(const DescribeArgs& args) {
  Session session(args.session);
  if (args.json) {
    std::printf("%s\n", DescribeJson(session.Shader(), session.Description()).dump(2).c_str());
  } else {
    std::fputs(DescribeText(session.Shader(), session.Description()).c_str(), stdout);
  }
  return 0;
}

}  // namespace corvane::cli
