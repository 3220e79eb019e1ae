// Keeps the tag library non-empty until its sources land.
namespace vellora { void tag_placeholder() {} }
