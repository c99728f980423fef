/*
 * Renders validation findings as debug text, the result's list being built from the text of each
 * component.
 */
#include "core/minecraft/runtime_validation.hpp"

namespace launcher_core {

// The visitor has one lambda per alternative and no catch-all, so a new kind of component does not
// compile until it gets its text here.
std::string debug_value(const MissingComponent& component) {
  using C = MissingComponent;
  return std::visit(
      Overloaded{
          [](const C::ClientJar& c) {
            return debug_struct("ClientJar", {{"path", c.path}});
          },
          [](const C::Library& c) {
            return debug_struct("Library", {{"library_name", c.library_name}, {"path", c.path}});
          },
          [](const C::NativeJar& c) {
            return debug_struct(
                "NativeJar",
                {{"library_name", c.library_name}, {"classifier", c.classifier}, {"path", c.path}});
          },
          [](const C::AssetsRoot& c) {
            return debug_struct("AssetsRoot", {{"path", c.path}});
          },
      },
      component.value);
}

std::string debug_value(const RuntimeValidationResult& result) {
  std::string list = "[";
  for (std::size_t i = 0; i < result.missing_components.size(); ++i) {
    // The separator goes before each entry but the first, so an empty result gives "[]".
    if (i > 0) list += ", ";
    list += debug_value(result.missing_components[i]);
  }
  list += "]";
  DebugStruct builder("RuntimeValidationResult");
  // The list goes in as text that is already rendered, which is why it is assembled before the
  // builder is used.
  builder.field("missing_components", list);
  return builder.finish();
}

}  // namespace launcher_core
