# test_groups.cmake - registers a GoogleTest executable's tests with CTest in
# groups, so that the cost of starting a test process (loading and relocating
# the executable, the sanitizers' set-up and their leak scan at exit) is paid
# once per group instead of once per test.
#
# Run as a script after each link of the executable (cmake -P), with:
#   EXE          the test executable
#   OUT          the CTest file to write
#   LABEL_WORDS  words that give a test a label when its full name contains
#                them, the first that matches winning (Crash;Multiprocess;...);
#                every other test is labelled unit
#   ALONE_LABELS labels whose tests each run in a process of their own
#   GROUP_SIZE   the largest number of tests in one group
#   TIMEOUT      <label>=<seconds> pairs; a label not named gets DEFAULT_TIMEOUT
#   DEFAULT_TIMEOUT
#
# A group holds tests of one label, in their order in the executable: the
# tests of a suite of more than GROUP_SIZE tests are cut into chunks named
# "Suite:<n>"; smaller suites share a group of up to GROUP_SIZE tests, named
# after its first suite with "+<n>" for the n suites packed after it. A suite
# is named "Suite", or "Suite:<label>" for the tests of a suite that has
# several labels. A test of an ALONE_LABELS label, or one
# alone in a chunk, keeps its GoogleTest name as its CTest name. Every CTest
# test runs the executable with a --gtest_filter naming exactly its tests, so
# that GoogleTest's own "[  FAILED  ] Suite.Name" lines name the tests that
# failed.

cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}\n${listing_err}")
endif()

# Timeouts by label.
foreach(pair IN LISTS TIMEOUT)
  string(REPLACE "=" ";" kv "${pair}")
  list(GET kv 0 k)
  list(GET kv 1 v)
  set(timeout_${k} ${v})
endforeach()

# Collect tests by (suite, label), keeping the order of the listing. Suites
# are remembered in order of first appearance; the per-label lists of a suite
# live in variables named after an index, since suite names hold '/'.
set(suites "")
set(suite "")
set(suite_index -1)
# Comments give the type or value parameter ("Suite.  # TypeParam = int",
# "  Name/0  # GetParam() = \"{a;[\""): they go before the text is split into
# a list, as a ';' or an unbalanced '[' in them would split it wrongly.
string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    math(EXPR suite_index "${suite_index} + 1")
    list(APPEND suites "${suite}")
    set(suite_${suite_index}_labels "")
  elseif(line MATCHES "^  ([^ ]+)$" AND suite_index GREATER_EQUAL 0)
    set(name "${suite}.${CMAKE_MATCH_1}")
    set(label unit)
    foreach(word IN LISTS LABEL_WORDS)
      string(FIND "${name}" "${word}" at)
      if(at GREATER_EQUAL 0)
        string(TOLOWER "${word}" label)
        break()
      endif()
    endforeach()
    if(NOT label IN_LIST suite_${suite_index}_labels)
      list(APPEND suite_${suite_index}_labels ${label})
      set(suite_${suite_index}_${label} "")
    endif()
    list(APPEND suite_${suite_index}_${label} "${name}")
  endif()
endforeach()

set(script "# Written by test_groups.cmake from ${EXE} --gtest_list_tests.\n")

# add_test and its properties for one CTest test running the tests <names>.
function(add_group test_name label alone names)
  set(timeout ${DEFAULT_TIMEOUT})
  if(DEFINED timeout_${label})
    set(timeout ${timeout_${label}})
  endif()
  list(JOIN names ":" filter)
  string(APPEND script "add_test([==[${test_name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  set(props "LABELS ${label} TIMEOUT ${timeout} ENVIRONMENT TZ=UTC")
  if(alone)
    # A skipped test counts as skipped; in a group it is listed in the output.
    string(APPEND props " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  string(APPEND script "set_tests_properties([==[${test_name}]==] PROPERTIES ${props})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# The pack of small suites of <label> waiting for its process: one CTest
# test named after its first suite, "+<n>" added for the n suites after it.
macro(flush_pack label)
  if(pack_${label}_names)
    set(pack_name "${pack_${label}_first}")
    if(pack_${label}_suites GREATER 1)
      math(EXPR more "${pack_${label}_suites} - 1")
      string(APPEND pack_name "+${more}")
    endif()
    add_group("${pack_name}" ${label} FALSE "${pack_${label}_names}")
  endif()
  set(pack_${label}_names "")
  set(pack_${label}_suites 0)
endmacro()

set(pack_labels "")
set(suite_index 0)
foreach(suite IN LISTS suites)
  list(LENGTH suite_${suite_index}_labels label_count)
  foreach(label IN LISTS suite_${suite_index}_labels)
    set(names ${suite_${suite_index}_${label}})
    if(label IN_LIST ALONE_LABELS)
      foreach(name IN LISTS names)
        add_group("${name}" ${label} TRUE "${name}")
      endforeach()
      continue()
    endif()
    set(base "${suite}")
    if(label_count GREATER 1)
      string(APPEND base ":${label}")
    endif()
    list(LENGTH names count)
    if(count LESS_EQUAL GROUP_SIZE)
      # Small suites of one label share a process, up to GROUP_SIZE tests.
      list(LENGTH pack_${label}_names packed)
      math(EXPR together "${packed} + ${count}")
      if(packed GREATER 0 AND together GREATER GROUP_SIZE)
        flush_pack(${label})
      endif()
      if(NOT pack_${label}_suites)
        set(pack_${label}_first "${base}")
        set(pack_${label}_suites 0)
      endif()
      math(EXPR pack_${label}_suites "${pack_${label}_suites} + 1")
      list(APPEND pack_${label}_names ${names})
      list(APPEND pack_labels ${label})
      continue()
    endif()
    # Chunks of nearly equal size, none above GROUP_SIZE.
    math(EXPR chunks "(${count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE}")
    set(first 0)
    foreach(chunk RANGE 1 ${chunks})
      math(EXPR end "${count} * ${chunk} / ${chunks}")
      math(EXPR length "${end} - ${first}")
      list(SUBLIST names ${first} ${length} part)
      if(length EQUAL 1)
        # GROUP_SIZE 1: every test alone, under its own name.
        add_group("${part}" ${label} FALSE "${part}")
      else()
        add_group("${base}:${chunk}" ${label} FALSE "${part}")
      endif()
      set(first ${end})
    endforeach()
  endforeach()
  math(EXPR suite_index "${suite_index} + 1")
endforeach()
list(REMOVE_DUPLICATES pack_labels)
foreach(label IN LISTS pack_labels)
  flush_pack(${label})
endforeach()

file(WRITE "${OUT}" "${script}")
