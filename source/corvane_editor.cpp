// The attribute editor's questions and the three buttons.
#include "corvane.h"

#include "description/xcorvane.h"

namespace corvane {

bool CorvaneShader::GetDEnabling(sdk::HNode* /*node*/, const sdk::ParamPath& /*id*/,
                                 const sdk::HValue* /*current*/, Int32 /*flags*/,
                                 const sdk::HContainer* /*itemDescription*/) {
  return true;
}

bool CorvaneShader::GetDDescription(sdk::HNode* node, sdk::HDescription* description,
                                    UInt32& flags) {
  return ShaderBase::GetDDescription(node, description, flags);
}

bool CorvaneShader::Message(sdk::HNode* node, Int32 type, void* data) {
  return ShaderBase::Message(node, type, data);
}

bool CorvaneShader::IsInMaterialChannel(sdk::HNode* /*node*/, Int32 /*channel*/) { return false; }

sdk::HNode* CorvaneShader::FindShaderInLayers(sdk::HNode* /*layerShader*/) { return nullptr; }

bool CorvaneShader::SetupMaterialChannel(sdk::HNode* /*node*/, Int32 /*channel*/) { return false; }

}  // namespace corvane
