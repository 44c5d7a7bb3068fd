# Builds the ArduinoISP sketch for an Uno as the Arduino IDE does, for the
# tests that run it on the simulated board: the sketch becomes C++ with
# <Arduino.h> and a prototype of each of its functions first, and is linked
# with the core and the SPI library of Debian's arduino-core-avr. The core's
# WString.cpp is left out: the sketch does not use it, and avr-gcc 5 cannot
# compile it.
#
#   cmake -DSKETCH=ArduinoISP.ino -DHARDWARE=.../hardware/arduino/avr -DAVR_GCC=avr-gcc
#         -DAVR_GXX=avr-g++ -DOUT=dir -P build_arduinoisp.cmake
cmake_minimum_required(VERSION 3.20)

file(READ ${SKETCH} sketch)
# Each function defined at the start of a line: "type name(arguments) {".
string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_]*[ \t]+[A-Za-z_][A-Za-z0-9_]*\\([^;{}()]*\\)[ \t]*{"
       definitions "\n${sketch}")
set(prototypes "")
foreach(definition ${definitions})
  string(REGEX REPLACE "[ \t]*{$" ";" prototype "${definition}")
  string(STRIP "${prototype}" prototype)
  string(APPEND prototypes "${prototype}\n")
endforeach()
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/ArduinoISP.cpp
     "#include <Arduino.h>\n${prototypes}#line 1 \"ArduinoISP.ino\"\n${sketch}")

set(mcu -mmcu=atmega328p -DF_CPU=16000000L -DARDUINO=10819 -DARDUINO_AVR_UNO -DARDUINO_ARCH_AVR)
set(includes -I${HARDWARE}/cores/arduino -I${HARDWARE}/variants/standard -I${HARDWARE}/libraries/SPI/src)
set(flags -Os -w -ffunction-sections -fdata-sections)
file(GLOB core_c ${HARDWARE}/cores/arduino/*.c)
file(GLOB core_cpp ${HARDWARE}/cores/arduino/*.cpp)
list(FILTER core_cpp EXCLUDE REGEX "WString\\.cpp$")
set(sources ${OUT}/ArduinoISP.cpp ${HARDWARE}/libraries/SPI/src/SPI.cpp ${core_cpp} ${core_c}
            ${HARDWARE}/cores/arduino/wiring_pulse.S)

set(objects "")
foreach(source ${sources})
  get_filename_component(name ${source} NAME)
  set(object ${OUT}/${name}.o)
  if(source MATCHES "\\.c$")
    set(compiler ${AVR_GCC} -std=gnu11)
  elseif(source MATCHES "\\.S$")
    set(compiler ${AVR_GCC} -x assembler-with-cpp)
  else()
    set(compiler ${AVR_GXX} -std=gnu++11 -fno-exceptions -fno-threadsafe-statics)
  endif()
  execute_process(COMMAND ${compiler} ${mcu} ${includes} ${flags} -c ${source} -o ${object}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ArduinoISP: cannot compile ${name}:\n${errors}")
  endif()
  list(APPEND objects ${object})
endforeach()
execute_process(COMMAND ${AVR_GCC} -mmcu=atmega328p -Os -Wl,--gc-sections -o ${OUT}/ArduinoISP.elf
                        ${objects} -lm
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ArduinoISP: cannot link:\n${errors}")
endif()
