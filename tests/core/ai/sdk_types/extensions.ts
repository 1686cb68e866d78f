// What the translated requests carry beyond the SDKs' request types.
import type * as Chat from 'openai/resources/chat/completions';
import type { MessageCreateParamsNonStreaming } from '@anthropic-ai/sdk/resources/messages';

// Gemini's chat-completions endpoint takes a thought signature on tool calls, and the
// function's name on tool messages.

export type GeminiToolCall = Chat.ChatCompletionMessageFunctionToolCall & {
  extra_content?: { google: { thought_signature: string } };
};

export type GeminiAssistantMessage = Omit<Chat.ChatCompletionAssistantMessageParam, 'tool_calls'> & {
  tool_calls?: GeminiToolCall[];
};

export type GeminiToolMessage = Chat.ChatCompletionToolMessageParam & { name?: string };

export type GeminiMessage =
  | Chat.ChatCompletionSystemMessageParam
  | Chat.ChatCompletionUserMessageParam
  | GeminiAssistantMessage
  | GeminiToolMessage;

export type GeminiChatCompletionCreateParams = Omit<
  Chat.ChatCompletionCreateParamsNonStreaming,
  'messages'
> & { messages: GeminiMessage[] };

// The Messages request as the translation writes it: the SDK's type, and `temperature`,
// which the request translation still carries over when a caller sets one.
export type AnthropicMessageCreateParams = MessageCreateParamsNonStreaming & { temperature?: number };
