// A library that is nothing but its version resource.
extern "C" int velmora_resource_only_library() {
  return 0;
}
