// Sonara::Processor has no state; its out-of-line constructor and destructor anchor its type
// information and virtual table in the library.
#include <Sonara/Processor.h>

namespace Sonara {

Processor::Processor() = default;

Processor::~Processor() = default;

} // namespace Sonara
