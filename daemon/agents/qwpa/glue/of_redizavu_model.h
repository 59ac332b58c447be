// The policy model's metadata, built once.
#pragma once
#include "opflex/framework/modb/model_metadata.h"

const opflex::modb::ModelMetadata &redizavu_model(void);
