// The capture settings record: frame rate and capture region, with their rules and geometry.
#pragma once
