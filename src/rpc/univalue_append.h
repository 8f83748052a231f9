// Appending to UniValue containers without copying. The library's appends copy
// their argument, which for nested objects copies every level again at each
// level above, and for a large block's lists costs a second copy of the whole
// list. These append an empty slot and move the value into it, or hand out the
// slot itself to be filled. The containers are never const objects, so writing
// through the references getValues hands out is well defined.
// Any thread; `value` must not be `arr`/`obj` itself or one of its members.
#ifndef TAVRIN_RPC_UNIVALUE_APPEND_H
#define TAVRIN_RPC_UNIVALUE_APPEND_H

#include <univalue.h>

#include <string>
#include <utility>
#include <vector>

/** The last value of a non-empty array or object, writable. */
inline UniValue& MutableBack(UniValue& container)
{
    return const_cast<std::vector<UniValue>&>(container.getValues()).back();
}

/** Appends `value` to an array by moving it into the slot just appended. */
inline void AppendMoved(UniValue& arr, UniValue&& value)
{
    arr.push_back(NullUniValue);
    MutableBack(arr) = std::move(value);
}

/** Appends the key with `value` moved into the slot just appended; an earlier
 *  equal key stays (as __pushKV). */
inline void AppendMovedKV(UniValue& obj, const std::string& strKey, UniValue&& value)
{
    obj.__pushKV(strKey, NullUniValue);
    MutableBack(obj) = std::move(value);
}

#endif
