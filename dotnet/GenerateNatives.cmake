# Writes the managed side's declarations of the server's natives from the two
# places the server itself keeps them: the signatures of Natives.h and the
# entry order of NativeTable.cpp (which also names the unsigned aliases). The
# managed binding is therefore never written by hand, and a native the server
# adds, renames or changes reaches it with the next build.
#
# cmake -DHEADER=<Natives.h> -DTABLE=<NativeTable.cpp> -DOUT=<Natives.g.cs> -P GenerateNatives.cmake
#
# Simple natives (getters and the argument-list pushes) call no managed code
# and return at once: on the main thread they are entered without the
# runtime's GC transition, which is most of a call's cost. Off the main
# thread every native is entered the usual way, since the thread guard may
# then call back into managed code.

cmake_minimum_required(VERSION 3.25)

function(managed_type cpp out)
  string(REGEX REPLACE "^const " "" t "${cpp}")
  string(REGEX REPLACE " +\\*" "*" t "${t}")
  string(STRIP "${t}" t)
  set(map
    "void=void" "bool=byte" "float=float" "double=double"
    "std::uint8_t=byte" "std::uint16_t=ushort" "std::uint32_t=uint" "std::uint64_t=ulong"
    "std::int8_t=sbyte" "std::int16_t=short" "std::int32_t=int" "std::int64_t=long"
    "Id=uint" "Kind=uint" "Byte=uint" "Word=uint" "Bool=int" "Hash=ulong"
    "char*=byte*" "void*=void*" "float*=float*" "Vector*=global::System.Numerics.Vector3*" "Cell*=Cell*"
    "Hash*=ulong*" "std::uint8_t*=byte*" "std::uint16_t*=ushort*" "std::uint32_t*=uint*" "std::int32_t*=int*"
    "zavo::headBlend_t*=byte*" "zavo::headOverlay_t*=byte*")
  foreach(pair ${map})
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 k)
    list(GET kv 1 v)
    if(t STREQUAL k)
      set(${out} "${v}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "Natives.h: no managed type for '${cpp}'")
endfunction()

file(READ "${HEADER}" text)
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(REPLACE "\n" " " text "${text}")
string(REGEX REPLACE "[{}]" ";" text "${text}")
# Every declaration is now one item of a CMake list.
set(signatures "")
foreach(item ${text})
  string(REGEX REPLACE " +" " " item "${item}")
  string(STRIP "${item}" item)
  if(NOT item MATCHES "^(.*[^A-Za-z0-9_])([A-Za-z0-9_]+)\\((.*)\\)$")
    continue()
  endif()
  set(ret "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(params "${CMAKE_MATCH_3}")
  string(STRIP "${ret}" ret)
  managed_type("${ret}" mret)
  set(types "")
  set(args "")
  set(names "")
  if(NOT params STREQUAL "" AND NOT params STREQUAL "void")
    string(REPLACE "," ";" plist "${params}")
    set(i 0)
    foreach(p ${plist})
      string(STRIP "${p}" p)
      string(REGEX REPLACE "[A-Za-z0-9_]+$" "" ptype "${p}")
      managed_type("${ptype}" mtype)
      list(APPEND types "${mtype}")
      list(APPEND args "${mtype} a${i}")
      list(APPEND names "a${i}")
      math(EXPR i "${i} + 1")
    endforeach()
  endif()
  list(APPEND types "${mret}")
  string(REPLACE ";" ", " fp "${types}")
  string(REPLACE ";" ", " decl "${args}")
  string(REPLACE ";" ", " call "${names}")
  set(sig_${name} "${mret}|${fp}|${decl}|${call}")
  list(APPEND signatures ${name})
endforeach()

file(READ "${TABLE}" table)
string(REGEX MATCHALL "\\{\"[A-Za-z0-9_]+\", Entry\\(&natives::[A-Za-z0-9_]+\\)\\}" entries "${table}")
list(LENGTH entries count)
if(NOT count EQUAL 256)
  message(FATAL_ERROR "NativeTable.cpp: ${count} entries, 256 expected")
endif()

set(fields "")
set(methods "")
set(binds "")
set(namelist "")
foreach(entry ${entries})
  string(REGEX MATCH "\\{\"([A-Za-z0-9_]+)\", Entry\\(&natives::([A-Za-z0-9_]+)\\)\\}" _ "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(function "${CMAKE_MATCH_2}")
  if(NOT DEFINED sig_${function})
    message(FATAL_ERROR "Natives.h declares no ${function}")
  endif()
  string(REPLACE "|" ";" sig "${sig_${function}}")
  list(GET sig 0 mret)
  list(GET sig 1 fp)
  list(GET sig 2 decl)
  list(GET sig 3 call)
  string(APPEND namelist "            \"${name}\",\n")
  string(APPEND fields "        static delegate* unmanaged<${fp}> p_${name};\n")
  string(APPEND binds "            p_${name} = (delegate* unmanaged<${fp}>)Find(table, \"${name}\", missing);\n")
  if(name MATCHES "^(Get|Is|Has|Does|PushEvent)" AND mret STREQUAL "void")
    string(APPEND methods
      "        [MethodImpl(MethodImplOptions.AggressiveInlining)]\n"
      "        internal static void ${name}(${decl})\n"
      "        {\n"
      "            if (Threads.OnMain) ((delegate* unmanaged[SuppressGCTransition]<${fp}>)p_${name})(${call});\n"
      "            else p_${name}(${call});\n"
      "        }\n")
  elseif(name MATCHES "^(Get|Is|Has|Does|PushEvent)")
    string(APPEND methods
      "        [MethodImpl(MethodImplOptions.AggressiveInlining)]\n"
      "        internal static ${mret} ${name}(${decl}) => Threads.OnMain\n"
      "            ? ((delegate* unmanaged[SuppressGCTransition]<${fp}>)p_${name})(${call})\n"
      "            : p_${name}(${call});\n")
  else()
    string(APPEND methods
      "        [MethodImpl(MethodImplOptions.AggressiveInlining)]\n"
      "        internal static ${mret} ${name}(${decl}) => p_${name}(${call});\n")
  endif()
endforeach()

file(WRITE "${OUT}.tmp"
"// <auto-generated> from server/ScriptingSharp/Natives.h and NativeTable.cpp by
// dotnet/GenerateNatives.cmake at build time; edit those, not this file.
using System.Collections.Generic;
using System.Runtime.CompilerServices;

namespace ServerApi.Interop
{
    internal static unsafe partial class Native
    {
        // The server's table order; 256 names.
        internal static readonly string[] Names =
        {
${namelist}        };

${fields}
        // Takes every entry point from the table InitializeAPI lends; the
        // names the table lacks are added to `missing`.
        internal static void Bind(Dictionary<ulong, nint> table, List<string> missing)
        {
${binds}        }

${methods}    }
}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
