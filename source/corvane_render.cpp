// Render preparation, release and sampling.
#include "corvane.h"

#include "description/xcorvane.h"

namespace corvane {

Int32 CorvaneShader::InitRender(sdk::HNode* /*node*/, const sdk::RenderPrep& /*prep*/) { return 0; }

void CorvaneShader::FreeRender(sdk::HNode* /*node*/) {}

Vec3 CorvaneShader::SampleRings(Vec3 /*p*/, sdk::Sample* /*sample*/) const { return {}; }

Vec3 CorvaneShader::Output(sdk::HNode* /*node*/, sdk::Sample* /*sample*/) { return {}; }

}  // namespace corvane
