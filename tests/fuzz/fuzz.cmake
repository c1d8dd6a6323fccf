# Fuzz targets for every reader of outside input and for sequences of FMI
# calls on the shared library. The normal build replays each seed corpus and
# every reproducer once, as a test; with KIV_BUILD_FUZZ (clang) each target
# is also built for libFuzzer (bench/fuzz.sh runs them).
set(KIV_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(KIV_FUZZ_TARGETS kivgp gptext settings datafile values results ssf lock expression fmitext fmicalls
    la units unitconv tables rsm models splines)

add_library(kivfuzzsupport STATIC ${KIV_FUZZ_DIR}/fuzz_support.cpp ${KIV_FUZZ_DIR}/gp_roundtrip.cpp)
target_include_directories(kivfuzzsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kivfuzzsupport PUBLIC kivrt ${CMAKE_DL_LIBS})

# Seeds from the fixtures, beside the target's own corpus folder.
file(GLOB KIV_FUZZ_SEEDS_kivgp ${KIV_FIXTURES_DIR}/gp_*.kivgp)
file(GLOB KIV_FUZZ_SEEDS_gptext ${KIV_FIXTURES_DIR}/gp_*.gp)
file(GLOB KIV_FUZZ_SEEDS_settings ${KIV_FIXTURES_DIR}/num_settings*.txt)
file(GLOB KIV_FUZZ_SEEDS_datafile ${KIV_FIXTURES_DIR}/model_params_*.data)
file(GLOB KIV_FUZZ_SEEDS_values ${KIV_FIXTURES_DIR}/model_params_*.data)
file(GLOB KIV_FUZZ_SEEDS_lock ${KIV_FIXTURES_DIR}/*.lock)
file(GLOB KIV_FUZZ_SEEDS_ssf ${KIV_FIXTURES_DIR}/num_titles.state)
file(GLOB KIV_FUZZ_SEEDS_fmitext ${KIV_FIXTURES_DIR}/util_lines.txt)
file(GLOB KIV_FUZZ_SEEDS_la ${KIV_FIXTURES_DIR}/la_*.la)
file(GLOB KIV_FUZZ_SEEDS_units ${KIV_FIXTURES_DIR}/*.units)
file(GLOB KIV_FUZZ_SEEDS_tables ${KIV_FIXTURES_DIR}/table_*)
file(GLOB KIV_FUZZ_SEEDS_rsm ${KIV_FIXTURES_DIR}/rsm_*.rsm)
file(GLOB KIV_FUZZ_SEEDS_models ${KIV_FIXTURES_DIR}/*.jac)

foreach(name ${KIV_FUZZ_TARGETS})
  set(source ${KIV_FUZZ_DIR}/fuzz_${name}.cpp)
  set(inputs ${KIV_FUZZ_SEEDS_${name}})
  if(EXISTS ${KIV_FUZZ_DIR}/corpus/${name})
    list(APPEND inputs ${KIV_FUZZ_DIR}/corpus/${name})
  endif()
  # The seeds one per line, for bench/fuzz.sh to start each corpus from.
  string(REPLACE ";" "\n" seed_lines "${inputs}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/seeds_${name}.txt "${seed_lines}\n")
  if(EXISTS ${KIV_FUZZ_DIR}/reproducers/${name})
    list(APPEND inputs ${KIV_FUZZ_DIR}/reproducers/${name})
  endif()
  add_executable(replay_${name} ${source} ${KIV_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE kivfuzzsupport)
  target_compile_definitions(replay_${name} PRIVATE KIV_LIBRARY_PATH="$<TARGET_FILE:vorn_FMU_>")
  add_dependencies(replay_${name} vorn_FMU_)
  add_test(NAME fuzz_replay.${name} COMMAND replay_${name} ${inputs})
  set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300)
  if(KIV_BUILD_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE kivfuzzsupport)
    target_compile_definitions(fuzz_${name} PRIVATE KIV_LIBRARY_PATH="$<TARGET_FILE:vorn_FMU_>")
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_${name} vorn_FMU_)
  endif()
endforeach()
